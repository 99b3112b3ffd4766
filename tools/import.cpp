// skarvale-import: a landscape of one's own from a colour image and a height image. Writes
// landtop.bm, landgnd.bm, landgnd.pal and a planned Flight1.Vox into a directory, all four or
// none. stb_image reads the images, stb_image_resize fits them to the map and libimagequant
// finds the palette; this file owns the choices around them: how images meet the 1024-cell
// repeat of the map, how heights are scaled, and the palette entries the programs reserve
// (0 black, 1 the sky, 100 the overlay text, none of them used by a map cell).
#include <stb_image_resize.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libimagequant.h>
}

#include "fileset.h"
#include "flightplan.h"
#include "imageread.h"
#include "toolkit.h"

namespace {

namespace fs = std::filesystem;
using toolkit::MapSize;

constexpr int SkyIndex = 1, TextIndex = 100;
// What an import writes, all four or none.
const std::vector<std::string> DataFiles = {"landtop.bm", "landgnd.bm", "landgnd.pal", "Flight1.Vox"};
constexpr std::array<uint8_t, 3> DefaultSky = {110, 160, 222};
// Width of the band along each edge over which --seam blend fades into the opposite side.
constexpr int SeamBand = 128;
// Colour and height images may differ a little in aspect (a 1025-sample height export beside
// a 1024-pixel colour image); beyond this they do not show the same area.
constexpr double AspectTolerance = 0.02;

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: skarvale-import --colour IMAGE --height IMAGE --out DIR [options]\n"
               "Makes DIR/landtop.bm, landgnd.bm, landgnd.pal and Flight1.Vox from a colour image and a\n"
               "height image (PNG 8 or 16 bit grey or colour, JPEG, BMP, TGA, binary PGM or PPM 8 or 16 bit,\n"
               "...), so that flyover200 or flyover400 started in DIR flies over that landscape. Both images\n"
               "are fitted to the 1024 x 1024 map (averaged when shrinking); they must show the same area.\n"
               "Images up to %d pixels a side and %d megapixels are read (larger ones are refused from\n"
               "their header, before decoding); a truncated image is refused.\n"
               "options:\n"
               "  --crop                 use the centred square of the images instead of squeezing them\n"
               "  --seam none|blend|mirror\n"
               "                         the map repeats every 1024 cells: blend fades each edge into the\n"
               "                         opposite one, mirror repeats the image mirrored (default none;\n"
               "                         the tool says when the edges do not meet)\n"
               "  --height-range LO:HI   input heights LO..HI become 0..255 (default: the lowest and highest\n"
               "                         of the fitted image)\n"
               "  --exaggerate F         multiply heights by F, clipped at 255 (default 1)\n"
               "  --sky R,G,B            sky colour, palette entry 1 (default %d,%d,%d)\n"
               "  --dither L             dithering of the colours, 0 to 1 (default 0)\n"
               "  --seconds S            length of the flight (default 135 to 225 as the route needs)\n"
               "  --clearance H          height above the ground, 3 to 100 (default %.0f)\n"
               "  --seed N               another route over the same map (default 1)\n"
               "Existing files of those four names in DIR are replaced all together or, on an error, none is\n"
               "(a directory of one of those names, or a file another user owns in a sticky directory, is\n"
               "refused before anything is written). A second import into DIR waits for the first to end.\n"
               "skarvale-import is linked with libimagequant (GPL-3.0-or-later) and is distributed under\n"
               "the terms of the GNU General Public License, version 3 or later.\n",
               imageread::MaxSide, int(imageread::MaxPixels >> 20), DefaultSky[0], DefaultSky[1], DefaultSky[2],
               flightplan::DefaultClearance);
}

[[noreturn]] void Fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "skarvale-import: %s\n", message.c_str());
  std::exit(code);
}

// A strict number: the whole text, within [lo, hi]; anything else ends the run with exit 2.
double Number(const std::string& text, const char* option, double lo, double hi) {
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !(v >= lo && v <= hi)) {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", lo, hi);
    Fail(std::string(option) + " wants a number from " + range + ", not '" + text + "'", 2);
  }
  return v;
}

// Splits "a<sep>b<sep>c" into exactly `count` numbers.
std::vector<double> Numbers(const std::string& text, char sep, size_t count, const char* option, double lo, double hi) {
  std::vector<double> out;
  size_t at = 0;
  for (;;) {
    size_t next = text.find(sep, at);
    out.push_back(Number(text.substr(at, next == std::string::npos ? std::string::npos : next - at), option, lo, hi));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  if (out.size() != count) Fail(std::string(option) + ": '" + text + "' is not " + std::to_string(count) + " numbers", 2);
  return out;
}

enum class Seam { None, Blend, Mirror };

struct Settings {
  std::string colourPath, heightPath, outDir;
  bool crop = false;
  Seam seam = Seam::None;
  bool fixedRange = false;
  double rangeLo = 0, rangeHi = 0;
  double exaggerate = 1;
  std::array<uint8_t, 3> sky = DefaultSky;
  double dither = 0;
  flightplan::Options flight;
};

Settings ReadSettings(int argc, char** argv) {
  toolkit::Args args = toolkit::ParseArgs(
      argc, argv, "skarvale-import", Usage,
      {"--colour", "--height", "--out", "--seam", "--height-range", "--exaggerate", "--sky", "--dither", "--seconds",
       "--clearance", "--seed"},
      {"--crop"}, {"--colour", "--height", "--out"});
  Settings s;
  s.colourPath = args.Get("--colour", "");
  s.heightPath = args.Get("--height", "");
  s.outDir = args.Get("--out", "");
  s.crop = args.Has("--crop");
  std::string seam = args.Get("--seam", "none");
  if (seam == "blend") s.seam = Seam::Blend;
  else if (seam == "mirror") s.seam = Seam::Mirror;
  else if (seam != "none") Fail("--seam is none, blend or mirror, not '" + seam + "'", 2);
  if (args.Has("--height-range")) {
    std::vector<double> r = Numbers(args.Get("--height-range", ""), ':', 2, "--height-range", -1e9, 1e9);
    if (!(r[1] > r[0])) Fail("--height-range wants LO:HI with HI above LO", 2);
    s.fixedRange = true;
    s.rangeLo = r[0];
    s.rangeHi = r[1];
  }
  if (args.Has("--exaggerate")) s.exaggerate = Number(args.Get("--exaggerate", ""), "--exaggerate", 0, 100);
  if (args.Has("--sky")) {
    std::vector<double> c = Numbers(args.Get("--sky", ""), ',', 3, "--sky", 0, 255);
    for (int k = 0; k < 3; ++k) s.sky[size_t(k)] = uint8_t(std::lround(c[size_t(k)]));
  }
  if (args.Has("--dither")) s.dither = Number(args.Get("--dither", ""), "--dither", 0, 1);
  if (args.Has("--seconds")) s.flight.seconds = Number(args.Get("--seconds", ""), "--seconds", 10, 3600);
  if (args.Has("--clearance")) s.flight.clearance = Number(args.Get("--clearance", ""), "--clearance", 3, 100);
  if (args.Has("--seed")) s.flight.seed = uint64_t(Number(args.Get("--seed", ""), "--seed", 0, 4294967295.0));
  return s;
}

// An image as floats, channels interleaved; heights in the input's own units, colours 0..255.
struct Raster {
  int width = 0, height = 0, channels = 0;
  std::vector<float> v;
  float& At(int x, int y, int c) { return v[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)]; }
  float At(int x, int y, int c) const { return v[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)]; }
};

// Fits the image, or with `crop` its centred square, to side x side: area averaging along an
// axis that shrinks, linear interpolation along one that grows; neither overshoots, so a flat
// stretch (water) stays exactly flat. Colours are averaged in linear light. Heights come out
// in the input's own units (0..255 for an 8-bit image), colours 0..255.
Raster Fit(const imageread::Image& in, bool crop, int side) {
  int w = in.width, h = in.height, x0 = 0, y0 = 0;
  if (crop) {
    w = h = std::min(in.width, in.height);
    x0 = (in.width - w) / 2;
    y0 = (in.height - h) / 2;
  }
  bool colour = in.channels == 3;
  size_t sampleBytes = colour ? 1 : 2, cells = size_t(side) * size_t(side) * size_t(in.channels);
  const uint8_t* first = in.pixels.get() +
                         (size_t(y0) * size_t(in.width) + size_t(x0)) * size_t(in.channels) * sampleBytes;
  auto filter = [&](int from) { return from > side ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE; };
  std::vector<uint8_t> fitted(cells * sampleBytes);
  int ok = stbir_resize(first, w, h, int(size_t(in.width) * size_t(in.channels) * sampleBytes), fitted.data(), side,
                        side, 0, colour ? STBIR_TYPE_UINT8 : STBIR_TYPE_UINT16, in.channels, STBIR_ALPHA_CHANNEL_NONE,
                        0, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, filter(w), filter(h),
                        colour ? STBIR_COLORSPACE_SRGB : STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) Fail("out of memory while fitting the images");
  Raster out{side, side, in.channels, std::vector<float>(cells)};
  const uint16_t* wide = reinterpret_cast<const uint16_t*>(fitted.data());
  for (size_t i = 0; i < cells; ++i)
    out.v[i] = colour ? float(fitted[i]) : in.sixteenBit ? float(wide[i]) : float(wide[i]) / 257.0f;
  return out;
}

// The image seen through a mirror at its right and bottom edges: four copies that meet
// everywhere, so the repeat of the map shows no seam.
Raster Mirror(const Raster& in) {
  Raster out{2 * in.width, 2 * in.height, in.channels, std::vector<float>(in.v.size() * 4)};
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int sx = x < in.width ? x : out.width - 1 - x, sy = y < in.height ? y : out.height - 1 - y;
      for (int c = 0; c < in.channels; ++c) out.At(x, y, c) = in.At(sx, sy, c);
    }
  return out;
}

// Fades the band along the left and right edges into the image shifted by half a map, whose
// middle is continuous where the edges meet; then the same for top and bottom. Each pass
// leaves the other direction seamless, since it blends two images that both are.
void BlendSeams(Raster& r) {
  for (int axis = 0; axis < 2; ++axis) {
    Raster src = r;
    int n = axis == 0 ? r.width : r.height;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        int along = axis == 0 ? x : y;
        int edge = std::min(along, n - 1 - along);
        if (edge >= SeamBand) continue;
        float t = float(edge) / SeamBand;
        float keep = t * t * (3 - 2 * t);
        int sx = axis == 0 ? (x + n / 2) % n : x, sy = axis == 0 ? y : (y + n / 2) % n;
        for (int c = 0; c < r.channels; ++c) r.At(x, y, c) = keep * src.At(x, y, c) + (1 - keep) * src.At(sx, sy, c);
      }
  }
}

// Mean step between neighbouring cells across the repeat, against the mean step inside the
// image: a cliff or a colour edge where the map wraps around is a seam.
struct SeamCheck {
  bool columns = false, rows = false;
};
SeamCheck FindSeams(const Raster& r) {
  auto meanStep = [&](bool acrossColumns, int at) {
    double sum = 0;
    int n = acrossColumns ? r.height : r.width;
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < r.channels; ++c) {
        float a = acrossColumns ? r.At(at, k, c) : r.At(k, at, c);
        float b = acrossColumns ? r.At((at + 1) % r.width, k, c) : r.At(k, (at + 1) % r.height, c);
        sum += std::fabs(a - b);
      }
    return sum / (n * r.channels);
  };
  double inside = 0;
  for (int k = 1; k <= 5; ++k) inside += meanStep(true, k * r.width / 6) + meanStep(false, k * r.height / 6);
  inside /= 10;
  return {meanStep(true, r.width - 1) > 3 * inside + 1, meanStep(false, r.height - 1) > 3 * inside + 1};
}

double Luminance(const std::array<uint8_t, 3>& c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

// Quantised colours in palette order: entries 2..99 and 101..255 hold the colours, darkest
// first, so the grey and false-colour palettes the programs derive keep the light readable.
struct Quantised {
  std::vector<uint8_t> palette;  // 768 bytes
  std::vector<uint8_t> cells;    // palette index per cell
  int colours = 0;
  double error = 0;  // libimagequant's mean square error, 0..255 units
};

Quantised Quantise(const Raster& rgb, const Settings& settings) {
  std::vector<uint8_t> rgba(size_t(rgb.width) * size_t(rgb.height) * 4);
  for (size_t i = 0, n = size_t(rgb.width) * size_t(rgb.height); i < n; ++i) {
    for (size_t c = 0; c < 3; ++c) rgba[4 * i + c] = uint8_t(std::lround(rgb.v[3 * i + c]));
    rgba[4 * i + 3] = 255;
  }
  std::vector<int> slots;
  for (int i = 2; i < 256; ++i)
    if (i != TextIndex) slots.push_back(i);

  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, int(slots.size()));
  liq_image* image = liq_image_create_rgba(attr, rgba.data(), rgb.width, rgb.height, 0);
  liq_result* result = nullptr;
  if (!image || liq_image_quantize(image, attr, &result) != LIQ_OK) Fail("the colours could not be quantised");
  liq_set_dithering_level(result, float(settings.dither));
  std::vector<uint8_t> remapped(size_t(rgb.width) * size_t(rgb.height));
  if (liq_write_remapped_image(result, image, remapped.data(), remapped.size()) != LIQ_OK)
    Fail("the colours could not be quantised");
  const liq_palette* found = liq_get_palette(result);

  Quantised q;
  q.colours = int(found->count);
  q.error = liq_get_quantization_error(result);
  std::vector<int> order(found->count);
  for (size_t k = 0; k < order.size(); ++k) order[k] = int(k);
  auto lum = [&](int k) { return Luminance({found->entries[k].r, found->entries[k].g, found->entries[k].b}); };
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lum(a) < lum(b); });
  q.palette.assign(768, 0);
  std::vector<uint8_t> slotOf(found->count);
  for (size_t k = 0; k < slots.size(); ++k) {
    // Unused entries repeat the brightest colour, so that no entry at the top stays black.
    const liq_color& c = found->entries[order[std::min(k, order.size() - 1)]];
    int entry = slots[k];
    // Black becomes (1,1,1), which the DAC shows as black too: a black top of the palette
    // would be replaced by the programs' own ramp.
    bool black = c.r == 0 && c.g == 0 && c.b == 0;
    q.palette[size_t(3 * entry)] = black ? 1 : c.r;
    q.palette[size_t(3 * entry + 1)] = black ? 1 : c.g;
    q.palette[size_t(3 * entry + 2)] = black ? 1 : c.b;
    if (k < order.size()) slotOf[size_t(order[k])] = uint8_t(entry);
  }
  q.cells.resize(remapped.size());
  for (size_t i = 0; i < remapped.size(); ++i) q.cells[i] = slotOf[remapped[i]];
  liq_result_destroy(result);
  liq_image_destroy(image);
  liq_attr_destroy(attr);
  return q;
}

// The credit line and the overlays are drawn in entry 100 over sky and landscape alike: of a
// few plain colours, the one whose brightness stands furthest from both.
std::array<uint8_t, 3> TextColour(const std::array<uint8_t, 3>& sky, const Quantised& q) {
  std::vector<double> lums;
  for (uint8_t i : q.cells) lums.push_back(Luminance({q.palette[3 * size_t(i)], q.palette[3 * size_t(i) + 1], q.palette[3 * size_t(i) + 2]}));
  std::nth_element(lums.begin(), lums.begin() + long(lums.size() / 2), lums.end());
  double land = lums[lums.size() / 2];
  std::array<uint8_t, 3> best{};
  double bestGap = -1;
  for (const std::array<uint8_t, 3>& c : {std::array<uint8_t, 3>{255, 226, 92}, std::array<uint8_t, 3>{255, 255, 255},
                                          std::array<uint8_t, 3>{24, 24, 24}, std::array<uint8_t, 3>{255, 96, 220}}) {
    double gap = std::min(std::fabs(Luminance(c) - Luminance(sky)), std::fabs(Luminance(c) - land));
    if (gap > bestGap) {
      bestGap = gap;
      best = c;
    }
  }
  return best;
}

// Single quotes for a shell, so that the printed command can be pasted whatever the path holds.
std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings = ReadSettings(argc, argv);

  // Everything that can go wrong with the input is found before the output directory is
  // touched, and what the headers tell before anything is decoded.
  int heightW = 0, heightH = 0, colourW = 0, colourH = 0;
  if (std::string why = imageread::ReadHeader(settings.heightPath, "height", heightW, heightH); !why.empty()) Fail(why);
  if (std::string why = imageread::ReadHeader(settings.colourPath, "colour", colourW, colourH); !why.empty()) Fail(why);
  double aspectH = double(heightW) / heightH, aspectC = double(colourW) / colourH;
  if (std::fabs(aspectH / aspectC - 1) > AspectTolerance)
    Fail("the colour image (" + std::to_string(colourW) + " x " + std::to_string(colourH) + ") and the height image (" +
         std::to_string(heightW) + " x " + std::to_string(heightH) + ") differ in aspect; they must show the same area");
  {
    fs::path out(settings.outDir);
    std::error_code ec;
    if (fs::exists(out, ec)) {
      if (!fs::is_directory(out, ec)) Fail(settings.outDir + " exists and is not a directory");
      if (std::string why = fileset::CheckTargets(out, DataFiles); !why.empty()) Fail(why);
    }
  }
  imageread::Image heights, colours;
  if (std::string why = imageread::Read(settings.heightPath, "height", imageread::Want::Heights, heights); !why.empty())
    Fail(why);
  if (std::string why = imageread::Read(settings.colourPath, "colour", imageread::Want::Colours, colours); !why.empty())
    Fail(why);
  std::printf("colour image %s: %d x %d\n", settings.colourPath.c_str(), colours.width, colours.height);
  std::printf("height image %s: %d x %d, %d-bit\n", settings.heightPath.c_str(), heights.width, heights.height,
              heights.sixteenBit ? 16 : 8);
  if (heights.width != heights.height && !settings.crop)
    std::printf("not square: fitted to the square map (--crop keeps the proportions)\n");
  int side = settings.seam == Seam::Mirror ? MapSize / 2 : MapSize;
  Raster heightMap = Fit(heights, settings.crop, side);
  Raster colourMap = Fit(colours, settings.crop, side);

  // Heights to 0..255: the lowest level of the range (water, say) stays one flat level. The
  // range is the fitted image's, so that the map uses all 256 levels also where averaging has
  // worn down a lone peak.
  auto [lo, hi] = std::minmax_element(heightMap.v.begin(), heightMap.v.end());
  double rangeLo = settings.fixedRange ? settings.rangeLo : *lo, rangeHi = settings.fixedRange ? settings.rangeHi : *hi;
  double scale = rangeHi > rangeLo ? 255.0 / (rangeHi - rangeLo) : 0;
  for (float& v : heightMap.v) v = float(std::clamp((v - rangeLo) * scale * settings.exaggerate, 0.0, 255.0));

  if (settings.seam == Seam::Mirror) {
    heightMap = Mirror(heightMap);
    colourMap = Mirror(colourMap);
    std::printf("mirrored into four copies: the map repeats without a seam\n");
  } else {
    SeamCheck h = FindSeams(heightMap), c = FindSeams(colourMap);
    bool columns = h.columns || c.columns, rows = h.rows || c.rows;
    if (settings.seam == Seam::Blend) {
      BlendSeams(heightMap);
      BlendSeams(colourMap);
      if (columns || rows) std::printf("edges blended over %d cells: the map repeats without a seam\n", SeamBand);
    } else if (columns || rows) {
      std::printf("note: the %s edges of the images do not meet; the map repeats every 1024 cells and shows a "
                  "seam there (--seam blend or --seam mirror hides it)\n",
                  columns && rows ? "left and right, and the top and bottom," : columns ? "left and right" : "top and bottom");
    }
  }

  toolkit::MapFile map;
  map.width = map.height = MapSize;
  map.cells.resize(size_t(MapSize) * MapSize);
  for (size_t i = 0; i < map.cells.size(); ++i) map.cells[i] = uint8_t(std::lround(heightMap.v[i]));
  auto [mapLo, mapHi] = std::minmax_element(map.cells.begin(), map.cells.end());
  std::printf("heights %.0f..%.0f of the input become %d..%d\n", rangeLo, rangeHi, int(*mapLo), int(*mapHi));

  Quantised q = Quantise(colourMap, settings);
  for (int k = 0; k < 3; ++k) q.palette[size_t(3 * SkyIndex + k)] = settings.sky[size_t(k)];
  std::array<uint8_t, 3> text = TextColour(settings.sky, q);
  for (int k = 0; k < 3; ++k) q.palette[size_t(3 * TextIndex + k)] = text[size_t(k)];
  std::printf("colours: %d palette entries, mean square error %.1f\n", q.colours, q.error);

  flightplan::Plan plan = flightplan::PlanFlight(map, settings.flight);
  std::printf("flight: %.1f s over %.0f cells, at heights %.0f to %.0f, never nearer the ground than %.1f\n",
              double(plan.records.size()) / toolkit::PathFramesPerSecond, plan.lengthCells, plan.lowestEye,
              plan.highestEye, flightplan::ClosestApproach(map, plan.records).closest);

  fs::path out(settings.outDir);
  std::string why = fileset::Replace(out,
                                     {{DataFiles[0], toolkit::EncodeMap(MapSize, MapSize, map.cells)},
                                      {DataFiles[1], toolkit::EncodeMap(MapSize, MapSize, q.cells)},
                                      {DataFiles[2], q.palette},
                                      {DataFiles[3], toolkit::EncodeFlight(plan.records)}},
                                     [&] {
                                       std::fprintf(stderr, "skarvale-import: waiting for another import into %s to end\n",
                                                    out.c_str());
                                     });
  if (!why.empty()) Fail(why);
  std::printf("wrote landtop.bm, landgnd.bm, landgnd.pal and Flight1.Vox into %s\n", out.c_str());

  // The programs are usually installed beside this tool, or built into the same directory.
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
  std::string program = "flyover400";
  if (!ec && fs::exists(self / program)) program = ShellQuoted((self / program).string());
  // A relative path that starts with a dash would be taken by cd for an option.
  fs::path shown = out.is_relative() && !out.empty() && out.string().front() == '-' ? fs::path(".") / out : out;
  std::printf("fly over it:\n  cd %s && %s\n", ShellQuoted(shown.string()).c_str(), program.c_str());
  return 0;
}
