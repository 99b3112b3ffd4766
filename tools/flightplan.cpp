// The flight planner: a low flight along valleys, over passes and water, that wraps around the
// map, banks into its turns and never meets the ground. The route comes from least-cost paths
// between seeded waypoints on a coarse copy of the map, smoothed into a curve and flown at an
// even speed; the altitude is an envelope above the ground around and ahead of the camera,
// with climbs and descents kept gentle.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <queue>
#include <string>
#include <vector>

#include "flightplan.h"

namespace {

using toolkit::MapSize;
constexpr double Pi = 3.14159265358979323846;

constexpr int Coarse = 4;  // cells per node of the route-finding grid
constexpr int Nodes = MapSize / Coarse;

// The clearance is kept above the highest cell within ClearRadius cells of the camera; the
// radius covers the cells that the nearest samples of the 90-degree view reach, and the whole
// way from one record to the next.
constexpr double ClearRadius = 4.0;
constexpr double CellsPerFrame = 0.8;
// Above this the ground rushes past and the clearance radius no longer covers a record's step;
// a route longer than the flight's time allows is cut short instead.
constexpr double MaxCellsPerFrame = 1.5;
// Height units per record; steeper envelopes (a lone spike on flat land) are eased by climbing
// earlier and descending later, never by flying lower.
constexpr double MaxClimbPerFrame = 2.0;
// Waypoints: every leg moves a twentieth of four laps in x and of one lap in y.
constexpr int BaseLegs = 20;
// Screen row of the horizon when flying level. One file serves both programs
// and the row is in screen lines, so 104 is a compromise: a little below the
// middle of a 200-line picture, a quarter down the 400-line one.
constexpr double HorizonRow = 104.0;
constexpr double MaxBankRows = 20.0;  // TurnRate limit; the 200-line tilt is twice this

struct Vec {
  double x, y;
};

// Least-cost route between two nodes on the torus; cheap in the lowlands, dear on high ground,
// so routes follow valleys and cross ranges at their passes. Returns unwrapped node positions.
std::vector<Vec> Route(const std::vector<float>& cost, Vec from, Vec to) {
  auto wrap = [](int v) { return ((v % Nodes) + Nodes) % Nodes; };
  int sx = wrap(int(std::lround(from.x))), sy = wrap(int(std::lround(from.y)));
  int tx = wrap(int(std::lround(to.x))), ty = wrap(int(std::lround(to.y)));
  std::vector<double> dist(size_t(Nodes) * Nodes, 1e300);
  std::vector<int> prev(size_t(Nodes) * Nodes, -1);
  using Item = std::pair<double, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  dist[size_t(sy) * Nodes + sx] = 0;
  open.push({0, sy * Nodes + sx});
  const int target = ty * Nodes + tx;
  while (!open.empty()) {
    auto [d, n] = open.top();
    open.pop();
    if (d > dist[size_t(n)]) continue;
    if (n == target) break;
    int x = n % Nodes, y = n / Nodes;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy) continue;
        int m = wrap(y + dy) * Nodes + wrap(x + dx);
        double len = (dx && dy) ? 1.41421356 : 1.0;
        double nd = d + len * 0.5 * (cost[size_t(n)] + cost[size_t(m)]);
        if (nd < dist[size_t(m)]) {
          dist[size_t(m)] = nd;
          prev[size_t(m)] = n;
          open.push({nd, m});
        }
      }
  }
  std::vector<int> chain;
  for (int n = target; n != -1; n = prev[size_t(n)]) chain.push_back(n);
  std::reverse(chain.begin(), chain.end());
  // Unwrap: each hop moves at most one node, so the shortest signed difference is the move.
  std::vector<Vec> out{from};
  for (size_t k = 1; k < chain.size(); ++k) {
    int ddx = chain[k] % Nodes - chain[k - 1] % Nodes, ddy = chain[k] / Nodes - chain[k - 1] / Nodes;
    if (ddx > 1) ddx -= Nodes;
    if (ddx < -1) ddx += Nodes;
    if (ddy > 1) ddy -= Nodes;
    if (ddy < -1) ddy += Nodes;
    out.push_back({out.back().x + ddx, out.back().y + ddy});
  }
  return out;
}

// Gaussian smoothing of a sequence with clamped ends.
template <typename T, typename Get, typename Set>
void Smooth(std::vector<T>& v, double sigma, Get get, Set set) {
  int r = int(std::ceil(3 * sigma));
  std::vector<double> w(size_t(2 * r + 1));
  for (int k = -r; k <= r; ++k) w[size_t(k + r)] = std::exp(-0.5 * k * k / (sigma * sigma));
  std::vector<T> src(v);
  int n = int(v.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0, norm = 0;
    for (int k = -r; k <= r; ++k) {
      int j = std::clamp(i + k, 0, n - 1);
      sum += w[size_t(k + r)] * get(src[size_t(j)]);
      norm += w[size_t(k + r)];
    }
    set(v[size_t(i)], sum / norm);
  }
}

void SmoothValues(std::vector<double>& v, double sigma) {
  Smooth(v, sigma, [](double a) { return a; }, [](double& a, double s) { a = s; });
}

// Running maximum over i-r..i+r, then two running means of radius r/2: the result is smooth
// and never below the input, since every mean only averages maxima that cover sample i.
std::vector<double> Envelope(const std::vector<double>& v, int r) {
  int n = int(v.size());
  std::vector<double> m(v.size());
  for (int i = 0; i < n; ++i) {
    double best = -1e300;
    for (int k = std::max(0, i - r); k <= std::min(n - 1, i + r); ++k) best = std::max(best, v[size_t(k)]);
    m[size_t(i)] = best;
  }
  for (int pass = 0; pass < 2; ++pass) {
    int h = r / 2;
    std::vector<double> a(m);
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      int cnt = 0;
      for (int k = i - h; k <= i + h; ++k) {
        sum += a[size_t(std::clamp(k, 0, n - 1))];
        ++cnt;
      }
      m[size_t(i)] = sum / cnt;
    }
  }
  return m;
}

// Cuts out spurs and loops (a route that runs into a dead end and back, or circles a knoll):
// from each point, jump to the last point within `reach` points that comes back within
// `near` of it, leaving a gap of at most `near` that later resampling bridges.
void CutDetours(std::vector<Vec>& points, double near, size_t reach) {
  std::vector<Vec> direct;
  for (size_t i = 0; i < points.size();) {
    direct.push_back(points[i]);
    size_t next = i + 1;
    for (size_t j = i + 2; j < std::min(points.size(), i + reach); ++j)
      if (std::hypot(points[j].x - points[i].x, points[j].y - points[i].y) < near) next = j;
    i = next;
  }
  points.swap(direct);
}

// Even resampling of a polyline every `spacing` cells.
std::vector<Vec> Resample(const std::vector<Vec>& points, double spacing) {
  std::vector<Vec> out{points.front()};
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    double len = std::hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y);
    int pieces = std::max(1, int(std::ceil(len / spacing)));
    for (int s = 1; s <= pieces; ++s) {
      double t = double(s) / pieces;
      out.push_back({points[i].x + (points[i + 1].x - points[i].x) * t, points[i].y + (points[i + 1].y - points[i].y) * t});
    }
  }
  return out;
}

void SmoothCurve(std::vector<Vec>& points, double sigma, int passes) {
  for (int pass = 0; pass < passes; ++pass) {
    Smooth(points, sigma, [](const Vec& v) { return v.x; }, [](Vec& v, double s) { v.x = s; });
    Smooth(points, sigma, [](const Vec& v) { return v.y; }, [](Vec& v, double s) { v.y = s; });
  }
}

}  // namespace

namespace flightplan {

Plan PlanFlight(const toolkit::MapFile& map, const Options& options) {
  toolkit::Random rng(options.seed * 1000003ull + 5);
  const double clearance = options.clearance;

  // Coarse grid: the highest cell of each block, so a route never squeezes past a spike.
  std::vector<float> high(size_t(Nodes) * Nodes, 0), cost(size_t(Nodes) * Nodes);
  int lowest = 255;
  for (int y = 0; y < MapSize; ++y)
    for (int x = 0; x < MapSize; ++x) {
      float& h = high[size_t(y / Coarse) * Nodes + size_t(x / Coarse)];
      h = std::max(h, float(map.At(x, y)));
      lowest = std::min(lowest, int(map.At(x, y)));
    }
  for (size_t i = 0; i < cost.size(); ++i) {
    double above = (high[i] - lowest) / 40.0;
    cost[i] = float(1.0 + above * above);
  }

  // Waypoints go four times around the map in x and once in y, each moved to the lowest node
  // near where it falls, so the flight crosses the wrap and sees most of the landscape.
  // Valley score: low ground with high ground around it, so the route visits the ranges.
  std::vector<float> around(high.size());
  {
    std::vector<float> tmp(high.size());
    constexpr int R = 20;
    for (int ny = 0; ny < Nodes; ++ny)
      for (int nx = 0; nx < Nodes; ++nx) {
        float m = 0;
        for (int k = -R; k <= R; ++k) m = std::max(m, high[size_t(ny) * Nodes + size_t((nx + k + Nodes) % Nodes)]);
        tmp[size_t(ny) * Nodes + size_t(nx)] = m;
      }
    for (int ny = 0; ny < Nodes; ++ny)
      for (int nx = 0; nx < Nodes; ++nx) {
        float m = 0;
        for (int k = -R; k <= R; ++k) m = std::max(m, tmp[size_t((ny + k + Nodes) % Nodes) * Nodes + size_t(nx)]);
        around[size_t(ny) * Nodes + size_t(nx)] = m;
      }
  }
  // A longer flight than the usual needs more legs; each leg is about nine seconds.
  const int legs = options.seconds > 0 ? std::max(BaseLegs, int(std::lround(options.seconds / 9.0))) : BaseLegs;
  std::vector<Vec> waypoints;
  double y = rng.Uniform(0, Nodes);
  for (int k = 0; k <= legs; ++k) {
    double x = k * (4.0 * Nodes / BaseLegs) + rng.Uniform(-6, 6);
    y += double(Nodes) / BaseLegs + rng.Uniform(-40, 40);
    Vec best{x, y};
    double bestH = 1e9;
    for (int dy = -12; dy <= 12; ++dy)
      for (int dx = -12; dx <= 12; ++dx) {
        int nx = (int(std::lround(x)) + dx + 16 * Nodes) % Nodes, ny = (int(std::lround(y)) + dy + 16 * Nodes) % Nodes;
        size_t n = size_t(ny) * Nodes + size_t(nx);
        double hv = high[n] - 0.6 * around[n] + 0.3 * std::sqrt(double(dx * dx + dy * dy));
        if (hv < bestH) {
          bestH = hv;
          best = {std::round(x) + dx, std::round(y) + dy};
        }
      }
    waypoints.push_back(best);
  }
  std::vector<Vec> track;
  for (int k = 0; k < legs; ++k) {
    std::vector<Vec> leg = Route(cost, waypoints[size_t(k)], waypoints[size_t(k + 1)]);
    // Route returns positions unwrapped from its own start; shift the leg to continue the track.
    Vec shift{0, 0};
    if (!track.empty()) shift = {track.back().x - leg.front().x, track.back().y - leg.front().y};
    for (size_t i = track.empty() ? 0 : 1; i < leg.size(); ++i) track.push_back({leg[i].x + shift.x, leg[i].y + shift.y});
  }
  CutDetours(track, 6.0, 400);
  for (Vec& p : track) p = {p.x * Coarse + Coarse / 2.0, p.y * Coarse + Coarse / 2.0};

  // Smooth the staircase of nodes into a curve: even resampling every 2 cells, then Gaussian
  // smoothing over about 20 cells (sigma), which leaves turns wide enough to bank through.
  constexpr double Spacing = 2.0;
  std::vector<Vec> dense = Resample(track, Spacing);
  SmoothCurve(dense, 10.0, 3);
  // Smoothing can fold a short spur into a cusp; cut those too and smooth again.
  CutDetours(dense, 14.0, 200);
  dense = Resample(dense, Spacing);
  SmoothCurve(dense, 8.0, 2);
  // Then ease the remaining tight bends locally, until no turn is sharper than a radius of
  // MinRadius cells, leaving the gentle stretches where the valleys put them.
  constexpr double MinRadius = 36.0;
  for (int round = 0; round < 400; ++round) {
    bool sharp = false;
    std::vector<Vec> next(dense);
    for (size_t i = 1; i + 1 < dense.size(); ++i) {
      double ax = dense[i].x - dense[i - 1].x, ay = dense[i].y - dense[i - 1].y;
      double bx = dense[i + 1].x - dense[i].x, by = dense[i + 1].y - dense[i].y;
      double turn = std::fabs(std::atan2(ax * by - ay * bx, ax * bx + ay * by));
      if (turn * MinRadius <= std::hypot(ax, ay)) continue;
      sharp = true;
      for (size_t j = (i > 6 ? i - 6 : 1); j <= std::min(dense.size() - 2, i + 6); ++j)
        next[j] = {0.5 * dense[j].x + 0.25 * (dense[j - 1].x + dense[j + 1].x),
                   0.5 * dense[j].y + 0.25 * (dense[j - 1].y + dense[j + 1].y)};
    }
    dense.swap(next);
    if (!sharp) break;
  }

  // Even speed: resample by arc length.
  std::vector<double> arc{0};
  for (size_t i = 1; i < dense.size(); ++i)
    arc.push_back(arc.back() + std::hypot(dense[i].x - dense[i - 1].x, dense[i].y - dense[i - 1].y));
  const int frames = options.seconds > 0
                         ? std::max(2, int(std::lround(options.seconds * toolkit::PathFramesPerSecond)))
                         : int(std::clamp(arc.back() / CellsPerFrame, MinSeconds * toolkit::PathFramesPerSecond,
                                          MaxSeconds * toolkit::PathFramesPerSecond));
  const double length = std::min(arc.back(), frames * MaxCellsPerFrame);
  const double speed = length / frames;
  std::vector<Vec> pos(static_cast<size_t>(frames));
  for (int f = 0, seg = 0; f < frames; ++f) {
    double s = f * speed;
    while (seg + 2 < int(arc.size()) && arc[size_t(seg + 1)] < s) ++seg;
    double t = (s - arc[size_t(seg)]) / std::max(1e-9, arc[size_t(seg + 1)] - arc[size_t(seg)]);
    pos[size_t(f)] = {dense[size_t(seg)].x + (dense[size_t(seg + 1)].x - dense[size_t(seg)].x) * t,
                      dense[size_t(seg)].y + (dense[size_t(seg + 1)].y - dense[size_t(seg)].y) * t};
  }

  // Heading along the track, unwrapped so that its differences are true turns.
  std::vector<double> heading(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    int a = std::max(0, f - 1), b = std::min(frames - 1, f + 1);
    double ang = std::atan2(pos[size_t(b)].y - pos[size_t(a)].y, pos[size_t(b)].x - pos[size_t(a)].x) / (2 * Pi) * 1024.0;
    if (f > 0) {
      double prev = heading[size_t(f - 1)];
      while (ang - prev > 512) ang -= 1024;
      while (ang - prev < -512) ang += 1024;
    }
    heading[size_t(f)] = ang;
  }
  // Bank: a turn toward smaller angles (to the left on screen) raises the left end of the
  // horizon, which a positive TurnRate does. Saturates softly at MaxBankRows.
  std::vector<double> bank(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    int a = std::max(0, f - 1), b = std::min(frames - 1, f + 1);
    double turnPerFrame = (heading[size_t(b)] - heading[size_t(a)]) / (b - a);
    bank[size_t(f)] = MaxBankRows * std::tanh(-turnPerFrame * 14.0 / MaxBankRows);
  }
  SmoothValues(bank, 18.0);

  // Altitude: the envelope of the ground around the camera plus clearance, looking ahead and
  // behind over about a second, so that climbs start before the ridge.
  std::vector<double> need(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    int top = 0;
    int r = int(std::ceil(ClearRadius));
    for (int dy = -r; dy <= r + 1; ++dy)
      for (int dx = -r; dx <= r + 1; ++dx) {
        if ((dx - 0.5) * (dx - 0.5) + (dy - 0.5) * (dy - 0.5) > (ClearRadius + 1) * (ClearRadius + 1)) continue;
        top = std::max(top, int(map.At(int(std::floor(pos[size_t(f)].x)) + dx, int(std::floor(pos[size_t(f)].y)) + dy)));
      }
    need[size_t(f)] = top + clearance;
  }
  std::vector<double> eye = Envelope(need, 70);
  for (int f = 1; f < frames; ++f) eye[size_t(f)] = std::max(eye[size_t(f)], eye[size_t(f - 1)] - MaxClimbPerFrame);
  for (int f = frames - 2; f >= 0; --f) eye[size_t(f)] = std::max(eye[size_t(f)], eye[size_t(f + 1)] - MaxClimbPerFrame);

  // Pitch: climbing lifts the nose, so the horizon moves down the screen a little.
  std::vector<double> horizon(static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    int a = std::max(0, f - 1), b = std::min(frames - 1, f + 1);
    double climb = (eye[size_t(b)] - eye[size_t(a)]) / (b - a);
    horizon[size_t(f)] = HorizonRow + std::clamp(climb * 40.0, -14.0, 14.0);
  }
  SmoothValues(horizon, 20.0);

  std::vector<toolkit::FlightRecord> records(static_cast<size_t>(frames));
  auto fixed = [](double v) { return int32_t(std::llround(v * 65536.0)); };
  auto wrapCells = [](double v) { return v - std::floor(v / MapSize) * MapSize; };
  for (int f = 0; f < frames; ++f) {
    toolkit::FlightRecord& r = records[size_t(f)];
    r.posX = fixed(wrapCells(pos[size_t(f)].x));
    r.posY = fixed(wrapCells(pos[size_t(f)].y));
    double h = heading[size_t(f)] - std::floor(heading[size_t(f)] / 1024.0) * 1024.0;
    r.heading = fixed(h) & (1024 * 65536 - 1);
    r.eyeHeight = fixed(std::ceil(eye[size_t(f)]));
    r.turnRate = fixed(bank[size_t(f)]);
    r.horizonDelta = fixed(horizon[size_t(f)] - 1.0);
  }
  Plan plan;
  plan.records = std::move(records);
  plan.lengthCells = length;
  for (int f = 1; f < frames; ++f)
    plan.sharpestTurn = std::max(plan.sharpestTurn, std::fabs(heading[size_t(f)] - heading[size_t(f - 1)]));
  plan.lowestEye = std::ceil(*std::min_element(eye.begin(), eye.end()));
  plan.highestEye = std::ceil(*std::max_element(eye.begin(), eye.end()));
  return plan;
}

Approach ClosestApproach(const toolkit::MapFile& heights, const std::vector<toolkit::FlightRecord>& path) {
  auto cells = [](int32_t v) { return v / 65536.0; };
  auto wrapped = [](double d) { return d - MapSize * std::round(d / MapSize); };
  Approach result;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    const toolkit::FlightRecord &a = path[i], &b = path[i + 1];
    double eye = std::min(cells(a.eyeHeight), cells(b.eyeHeight));
    double dx = wrapped(cells(b.posX) - cells(a.posX)), dy = wrapped(cells(b.posY) - cells(a.posY));
    for (int s = 0; s <= 8; ++s) {
      double x = cells(a.posX) + dx * s / 8, y = cells(a.posY) + dy * s / 8;
      for (int oy = -1; oy <= 1; ++oy)
        for (int ox = -1; ox <= 1; ++ox) {
          double gap = eye - heights.At(int(std::floor(x)) + ox, int(std::floor(y)) + oy);
          if (gap < result.closest) result = {gap, i};
        }
    }
  }
  return result;
}

}  // namespace flightplan
