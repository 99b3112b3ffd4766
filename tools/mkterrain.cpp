// mkterrain: makes the landscape — landtop.bm (heights), landgnd.bm (palette indices with the
// light baked in) and landgnd.pal — from a seed. Everything lives on a 1024 x 1024 torus:
// the noise is periodic, erosion and shading wrap, so the map repeats without a seam.
// It knows nothing of the renderer beyond the map file layout and the palette's fixed entries
// (0 black, 1 sky, 100 overlay text).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit.h"

namespace {

using toolkit::MapMask;
using toolkit::MapSize;
constexpr int CellCount = MapSize * MapSize;

inline int Wrap(int v) { return v & MapMask; }
inline size_t Idx(int x, int y) { return size_t(Wrap(y)) * MapSize + size_t(Wrap(x)); }

// Gradient noise whose lattice has `period` points across the map, so it tiles at 1024 cells.
class PeriodicNoise {
 public:
  PeriodicNoise(uint32_t seed, int period) : seed_(seed), period_(period) {}
  // x, y in cells; result roughly in -1..1.
  float At(float x, float y) const {
    float u = x * float(period_) / MapSize, v = y * float(period_) / MapSize;
    float fu = std::floor(u), fv = std::floor(v);
    int iu = int(fu), iv = int(fv);
    float du = u - fu, dv = v - fv;
    float n00 = Dot(iu, iv, du, dv), n10 = Dot(iu + 1, iv, du - 1, dv);
    float n01 = Dot(iu, iv + 1, du, dv - 1), n11 = Dot(iu + 1, iv + 1, du - 1, dv - 1);
    float su = Fade(du), sv = Fade(dv);
    float a = n00 + su * (n10 - n00), b = n01 + su * (n11 - n01);
    return 1.41f * (a + sv * (b - a));
  }

 private:
  struct Gradient {
    float x, y;
  };
  static const std::array<Gradient, 256>& Gradients() {
    static const std::array<Gradient, 256> table = [] {
      std::array<Gradient, 256> t{};
      for (int k = 0; k < 256; ++k) t[k] = {std::cos(k * 6.2831853f / 256), std::sin(k * 6.2831853f / 256)};
      return t;
    }();
    return table;
  }
  static float Fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
  float Dot(int i, int j, float dx, float dy) const {
    i = ((i % period_) + period_) % period_;
    j = ((j % period_) + period_) % period_;
    const Gradient& g = Gradients()[toolkit::Hash(uint32_t(i), uint32_t(j), seed_) & 255];
    return g.x * dx + g.y * dy;
  }
  uint32_t seed_;
  int period_;
};

// Sum of octaves from `firstPeriod` doubling up to `lastPeriod` (both powers of two <= 1024).
struct Fractal {
  std::vector<PeriodicNoise> octaves;
  Fractal(uint32_t seed, int firstPeriod, int lastPeriod) {
    for (int p = firstPeriod, k = 0; p <= lastPeriod; p *= 2, ++k) octaves.emplace_back(seed * 131u + uint32_t(k), p);
  }
  float Fbm(float x, float y, float gain) const {
    float sum = 0, amp = 1, norm = 0;
    for (const PeriodicNoise& n : octaves) {
      sum += amp * n.At(x, y);
      norm += amp;
      amp *= gain;
    }
    return sum / norm;
  }
  // Ridged multifractal: sharp crests where the noise crosses zero, detail weighted by the
  // octave below so that valleys stay smooth and crests get rough.
  float Ridged(float x, float y) const {
    float sum = 0, amp = 1, weight = 1, norm = 0;
    for (const PeriodicNoise& n : octaves) {
      float r = 1.0f - std::fabs(n.At(x, y));
      r *= r;
      r *= weight;
      weight = std::clamp(r * 1.6f, 0.0f, 1.0f);
      sum += amp * r;
      norm += amp;
      amp *= 0.5f;
    }
    return sum / norm;
  }
};

float Smoothstep(float a, float b, float v) {
  float t = std::clamp((v - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Raw relief in 0..1: low rolling land with warped ridged ranges where a broad mask says so.
std::vector<float> MakeRelief(uint32_t seed) {
  Fractal base(seed + 1, 2, 256), ridges(seed + 2, 4, 512), warp(seed + 3, 2, 16), mask(seed + 4, 2, 8);
  std::vector<float> h(CellCount);
  for (int y = 0; y < MapSize; ++y) {
    for (int x = 0; x < MapSize; ++x) {
      float fx = float(x), fy = float(y);
      float wx = fx + 70.0f * warp.Fbm(fx, fy, 0.5f), wy = fy + 70.0f * warp.Fbm(fx + 317.0f, fy + 191.0f, 0.5f);
      float b = base.Fbm(wx, wy, 0.5f);
      float m = Smoothstep(-0.4f, 0.3f, mask.Fbm(fx, fy, 0.5f) + 0.3f * b);
      float r = ridges.Ridged(wx, wy);
      h[Idx(x, y)] = 0.45f * b + m * (0.25f + 0.9f * r);
    }
  }
  auto [lo, hi] = std::minmax_element(h.begin(), h.end());
  float l = *lo, s = 1.0f / (*hi - *lo);
  for (float& v : h) v = (v - l) * s;
  return h;
}

// Droplet erosion: each drop runs downhill on the torus, picks up sediment where it speeds up
// and drops it where it slows, carving gullies into the ranges and filling valley floors.
void Erode(std::vector<float>& h, uint32_t seed, int drops) {
  constexpr float Inertia = 0.05f, Capacity = 6.0f, MinSlope = 0.002f, ErodeRate = 0.3f,
                  DepositRate = 0.3f, Evaporate = 0.015f, Gravity = 4.0f;
  constexpr int MaxSteps = 60, Radius = 2;
  struct Tap {
    int dx, dy;
    float w;
  };
  std::vector<Tap> brush;
  float total = 0;
  for (int dy = -Radius; dy <= Radius; ++dy)
    for (int dx = -Radius; dx <= Radius; ++dx) {
      float d = std::sqrt(float(dx * dx + dy * dy));
      if (d <= Radius) {
        brush.push_back({dx, dy, Radius + 0.5f - d});
        total += Radius + 0.5f - d;
      }
    }
  for (Tap& t : brush) t.w /= total;

  auto sample = [&](float x, float y, float& gx, float& gy) {
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    float u = x - float(ix), v = y - float(iy);
    float a = h[Idx(ix, iy)], b = h[Idx(ix + 1, iy)], c = h[Idx(ix, iy + 1)], d = h[Idx(ix + 1, iy + 1)];
    gx = (b - a) * (1 - v) + (d - c) * v;
    gy = (c - a) * (1 - u) + (d - b) * u;
    return a * (1 - u) * (1 - v) + b * u * (1 - v) + c * (1 - u) * v + d * u * v;
  };

  toolkit::Random rng(seed * 7919ull + 17);
  for (int n = 0; n < drops; ++n) {
    float x = float(rng.Uniform(0, MapSize)), y = float(rng.Uniform(0, MapSize));
    float dirX = 0, dirY = 0, speed = 1, water = 1, sediment = 0;
    for (int step = 0; step < MaxSteps; ++step) {
      int ix = int(std::floor(x)), iy = int(std::floor(y));
      float u = x - float(ix), v = y - float(iy);
      float gx, gy;
      float height = sample(x, y, gx, gy);
      dirX = dirX * Inertia - gx * (1 - Inertia);
      dirY = dirY * Inertia - gy * (1 - Inertia);
      float len = std::sqrt(dirX * dirX + dirY * dirY);
      if (len < 1e-9f) break;
      dirX /= len;
      dirY /= len;
      float nx = x + dirX, ny = y + dirY;
      float ngx, ngy;
      float dh = sample(nx, ny, ngx, ngy) - height;
      float capacity = std::max(-dh, MinSlope) * speed * water * Capacity;
      if (sediment > capacity || dh > 0) {
        float amount = dh > 0 ? std::min(dh, sediment) : (sediment - capacity) * DepositRate;
        sediment -= amount;
        h[Idx(ix, iy)] += amount * (1 - u) * (1 - v);
        h[Idx(ix + 1, iy)] += amount * u * (1 - v);
        h[Idx(ix, iy + 1)] += amount * (1 - u) * v;
        h[Idx(ix + 1, iy + 1)] += amount * u * v;
      } else {
        float amount = std::min((capacity - sediment) * ErodeRate, -dh);
        for (const Tap& t : brush) h[Idx(ix + t.dx, iy + t.dy)] -= amount * t.w;
        sediment += amount;
      }
      speed = std::sqrt(std::max(0.0f, speed * speed - dh * Gravity));
      water *= 1 - Evaporate;
      x = nx;
      y = ny;
    }
  }
}

// Talus relaxation: slopes steeper than `talus` per cell shed material to their lowest neighbour.
void Relax(std::vector<float>& h, float talus, int passes) {
  std::vector<float> next(h.size());
  for (int p = 0; p < passes; ++p) {
    next = h;
    for (int y = 0; y < MapSize; ++y)
      for (int x = 0; x < MapSize; ++x) {
        float c = h[Idx(x, y)];
        int bx = 0, by = 0;
        float best = 0;
        static constexpr int Dx[4] = {1, -1, 0, 0}, Dy[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
          float d = c - h[Idx(x + Dx[k], y + Dy[k])];
          if (d > best) { best = d; bx = Dx[k]; by = Dy[k]; }
        }
        if (best > talus) {
          float move = 0.25f * (best - talus);
          next[Idx(x, y)] -= move;
          next[Idx(x + bx, y + by)] += move;
        }
      }
    h.swap(next);
  }
}

void Blur(std::vector<float>& h, int passes) {
  std::vector<float> tmp(h.size());
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < MapSize; ++y)
      for (int x = 0; x < MapSize; ++x)
        tmp[Idx(x, y)] = 0.25f * h[Idx(x - 1, y)] + 0.5f * h[Idx(x, y)] + 0.25f * h[Idx(x + 1, y)];
    for (int y = 0; y < MapSize; ++y)
      for (int x = 0; x < MapSize; ++x)
        h[Idx(x, y)] = 0.25f * tmp[Idx(x, y - 1)] + 0.5f * tmp[Idx(x, y)] + 0.25f * tmp[Idx(x, y + 1)];
  }
}

// Palette layout: bands of 32 shades, darkest first, so the shade index is the light level.
enum Material { Water, Sand, Grass, Forest, Rock, Scree, Snow, MaterialCount };
constexpr int BandShades = 32;
constexpr std::array<int, MaterialCount> BandStart = {2, 34, 66, 102, 134, 166, 198};
constexpr int SkyIndex = 1, TextIndex = 100;

struct Rgb {
  float r, g, b;
};

// Shade ramps as dark / mid / light stops; luminance rises along each one, so the grey and
// false-colour palettes derived from this one keep the relief readable.
constexpr std::array<std::array<Rgb, 3>, MaterialCount> Ramps = {{
    {{{8, 22, 48}, {28, 72, 104}, {96, 156, 170}}},     // water: deep to shallow
    {{{74, 62, 40}, {168, 146, 100}, {238, 220, 168}}},  // sand
    {{{22, 42, 12}, {78, 120, 38}, {172, 204, 96}}},     // grass
    {{{8, 24, 10}, {30, 70, 30}, {96, 140, 64}}},        // forest
    {{{40, 36, 34}, {112, 102, 92}, {200, 190, 174}}},   // rock
    {{{52, 42, 28}, {128, 108, 72}, {206, 184, 134}}},   // scree and dry alpine meadow
    {{{92, 104, 132}, {188, 198, 220}, {250, 252, 255}}},  // snow
}};

std::vector<uint8_t> MakePalette() {
  std::vector<uint8_t> pal(768, 0);
  auto set = [&](int i, Rgb c) {
    pal[3 * i] = uint8_t(std::lround(std::clamp(c.r, 0.0f, 255.0f)));
    pal[3 * i + 1] = uint8_t(std::lround(std::clamp(c.g, 0.0f, 255.0f)));
    pal[3 * i + 2] = uint8_t(std::lround(std::clamp(c.b, 0.0f, 255.0f)));
  };
  auto lerp = [](Rgb a, Rgb b, float t) { return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; };
  auto ramp = [&](const std::array<Rgb, 3>& stops, float t) {
    return t < 0.5f ? lerp(stops[0], stops[1], t * 2) : lerp(stops[1], stops[2], t * 2 - 1);
  };
  set(0, {0, 0, 0});
  set(SkyIndex, {110, 160, 222});
  for (int m = 0; m < MaterialCount; ++m)
    for (int s = 0; s < BandShades; ++s) set(BandStart[m] + s, ramp(Ramps[m], float(s) / (BandShades - 1)));
  // Unused gaps repeat a neighbour so that no entry at the top stays black.
  for (int i : {98, 99, 101}) set(i, ramp(Ramps[Grass], 1.0f));
  for (int i = 230; i < 256; ++i) set(i, ramp(Ramps[Snow], float(i - 230) / 25.0f));
  set(TextIndex, {255, 226, 92});
  return pal;
}

struct Terrain {
  std::vector<uint8_t> height, colour;
};

Terrain MakeTerrain(uint32_t seed) {
  std::vector<float> h = MakeRelief(seed);
  for (float& v : h) v *= 4;
  Erode(h, seed, 280000);
  for (float& v : h) v *= 0.25f;
  Relax(h, 0.012f, 6);
  Blur(h, 1);

  // Water fills everything below the level that leaves this share of the map dry.
  std::vector<float> sorted(h);
  auto pick = [&](double q) {
    size_t k = size_t(q * double(sorted.size() - 1));
    std::nth_element(sorted.begin(), sorted.begin() + long(k), sorted.end());
    return sorted[k];
  };
  const float waterLevel = pick(0.13), top = pick(0.998);
  constexpr int WaterHeight = 14, PeakHeight = 250;

  Terrain t;
  t.height.resize(CellCount);
  std::vector<float> out(CellCount);
  for (int i = 0; i < CellCount; ++i) {
    if (h[i] <= waterLevel) {
      out[i] = WaterHeight;
    } else {
      float above = std::clamp((h[i] - waterLevel) / (top - waterLevel), 0.0f, 1.0f);
      // Flatter lowlands and steeper tops: valleys to fly along, peaks to fly past.
      float shaped = 0.5f * std::pow(above, 1.4f) + 0.5f * above;
      out[i] = WaterHeight + 1 + shaped * (PeakHeight - WaterHeight - 1);
    }
    t.height[i] = uint8_t(std::lround(out[i]));
  }

  // Light from the west-north-west, 32 degrees up; one height unit is about half a cell
  // on screen, and the shading exaggerates relief slightly to read at a distance.
  const float sunX = -0.74f, sunY = -0.38f, sunZ = 0.55f;
  constexpr float HeightToCells = 0.6f;
  const float sunRise = sunZ / std::sqrt(sunX * sunX + sunY * sunY) / HeightToCells;  // height units per cell
  Fractal patches(seed + 9, 16, 128), fine(seed + 10, 128, 512);
  t.colour.resize(CellCount);
  for (int y = 0; y < MapSize; ++y) {
    for (int x = 0; x < MapSize; ++x) {
      size_t i = Idx(x, y);
      float c = out[i];
      float gx = (out[Idx(x + 1, y)] - out[Idx(x - 1, y)]) * 0.5f * HeightToCells;
      float gy = (out[Idx(x, y + 1)] - out[Idx(x, y - 1)]) * 0.5f * HeightToCells;
      float len = std::sqrt(gx * gx + gy * gy + 1);
      float nx = -gx / len, ny = -gy / len, nz = 1 / len;
      float diffuse = std::max(0.0f, -(nx * sunX + ny * sunY) + nz * sunZ);
      // Shadow: walk toward the sun and see whether anything rises above the sun line.
      float shadow = 1;
      float px = float(x), py = float(y), line = c;
      float stepLen = 1.0f / std::sqrt(sunX * sunX + sunY * sunY);
      for (int s = 0; s < 80 && line < 256; ++s) {
        px -= sunX * stepLen;
        py -= sunY * stepLen;
        line += sunRise;
        float ground = out[Idx(int(px), int(py))];
        if (ground > line + 0.5f) {
          shadow = 0.45f;
          break;
        }
      }
      float slope = std::sqrt(gx * gx + gy * gy) / HeightToCells;  // height units per cell
      float curvature = 0.25f * (out[Idx(x + 2, y)] + out[Idx(x - 2, y)] + out[Idx(x, y + 2)] + out[Idx(x, y - 2)]) - c;
      float p = patches.Fbm(float(x), float(y), 0.55f), f = fine.Fbm(float(x), float(y), 0.6f);
      float light = 0.16f + 0.86f * diffuse * shadow + std::clamp(-curvature * 0.02f, -0.08f, 0.08f) + 0.09f * f;

      Material m;
      float shade = light;
      float rel = (c - WaterHeight) / float(PeakHeight - WaterHeight);
      float snowLine = 0.66f + 0.1f * p + 0.04f * f;
      float treeLine = 0.45f + 0.12f * p;
      if (t.height[i] <= WaterHeight) {
        m = Water;
        float depth = (waterLevel - h[i]) / (top - waterLevel) * 900.0f;
        shade = std::clamp(0.95f - depth * 0.045f, 0.15f, 0.95f) + 0.04f * f;
      } else if (c < WaterHeight + 2.0f + 2.0f * p && slope < 2.0f) {
        m = Sand;
      } else if (rel > snowLine && slope < 3.2f) {
        m = Snow;
      } else if (slope > 2.6f + 0.8f * p) {
        m = Rock;
      } else if (rel > treeLine + 0.08f) {
        m = Scree;
      } else if (p + 0.6f * f > 0.05f + 0.5f * rel && slope < 2.2f) {
        m = Forest;
      } else {
        m = Grass;
      }
      int s = int(std::lround(std::clamp(shade, 0.0f, 1.0f) * (BandShades - 1)));
      t.colour[i] = uint8_t(BandStart[m] + s);
    }
  }
  return t;
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: mkterrain [--seed N] --out DIR\n"
               "Writes DIR/landtop.bm (heights), DIR/landgnd.bm (palette indices) and DIR/landgnd.pal,\n"
               "a 1024 x 1024 landscape that repeats in both directions. The same seed gives the\n"
               "same bytes. Default seed 1.\n");
}

}  // namespace

int main(int argc, char** argv) {
  toolkit::Args args = toolkit::ParseArgs(argc, argv, "mkterrain", Usage, {"--seed", "--out"}, {}, {"--out"});
  std::string dir = args.Get("--out", "");
  uint32_t seed = uint32_t(args.GetInt("--seed", 1));
  Terrain t = MakeTerrain(seed);
  bool ok = toolkit::WriteFileBytes(dir + "/landtop.bm", toolkit::EncodeMap(MapSize, MapSize, t.height)) &&
            toolkit::WriteFileBytes(dir + "/landgnd.bm", toolkit::EncodeMap(MapSize, MapSize, t.colour)) &&
            toolkit::WriteFileBytes(dir + "/landgnd.pal", MakePalette());
  if (!ok) {
    std::fprintf(stderr, "mkterrain: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
