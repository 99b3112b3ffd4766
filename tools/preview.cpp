// preview: draws one frame of the generated data as the flyover programs would — the same
// column renderer, tables and integer arithmetic — into a PNG, so a landscape or a flight can
// be judged without running the programs. Also draws the colour map seen from above.
// It writes uncompressed PNGs (stored deflate blocks): no image library is needed.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit.h"

namespace {

// Tuning for one screen height: lines is the number of image rows, depthSteps the samples taken
// along each column's ray, stepGrowth how many samples pass before the ray's step widens, vertExag
// the numerator of the depth table, and bankFactor a percentage that scales turnRate into horizon
// tilt.
struct Profile {
  int lines, depthSteps, stepGrowth, vertExag, bankFactor;
};
constexpr Profile Profile200{200, 160, 32, 16383, 200};
constexpr Profile Profile400{400, 360, 64, 32766, 400};

// Bitwise reflected CRC-32, as PNG chunks need; the value is inverted on entry and exit, so
// passing an earlier result as crc continues a running CRC.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0u - (crc & 1u) is all ones only when the low bit is set, so the polynomial is XORed in
    // without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// A PNG chunk's CRC covers the type and data but not the length, which is why start is taken after
// the length is written.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  PutBE32(png, uint32_t(data.size()));
  size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  PutBE32(png, Crc32(png.data() + start, png.size() - start));
}

// An 8-bit indexed PNG of the given pixels and 256-entry RGB palette.
std::vector<uint8_t> EncodePng(int w, int h, const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& pal) {
  // Each scanline is preceded by filter byte 0 (no filter).
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + long(y) * w, pixels.begin() + long(y + 1) * w);
  }
  // zlib header: deflate method with a 32K window; 0x7801 is 31 × 991, which satisfies zlib's
  // header check.
  std::vector<uint8_t> z{0x78, 0x01};
  // Stored blocks hold at most 65535 bytes. A 512×512 map gives 512 × 513 = 262656 raw bytes: four
  // full blocks and a final block of 516. The at == 0 test still emits one final empty block when
  // raw is empty.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    // BFINAL is set only on the last block; BTYPE 00 (stored) occupies the other bits.
    z.push_back(at + n >= raw.size() ? 1 : 0);
    z.push_back(uint8_t(n));
    z.push_back(uint8_t(n >> 8));
    z.push_back(uint8_t(~n));
    z.push_back(uint8_t(~n >> 8));
    z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
  }
  // Adler-32 of the uncompressed bytes, written big-endian after the deflate blocks.
  uint32_t a = 1, b = 0;
  for (uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  PutBE32(z, (b << 16) | a);
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  PutBE32(ihdr, uint32_t(w));
  PutBE32(ihdr, uint32_t(h));
  // Bit depth 8, colour type 3 (indexed), then compression, filter and interlace methods all 0.
  ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "PLTE", pal);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});
  return png;
}

// Positions, heights and horizon are Fixed16. heading adds to colAngle, so 65536 units are one
// 1024th of a turn.
struct Camera {
  int32_t posX, posY, heading, eyeHeight, turnRate, horizon;
};

// The column renderer at DetailLevel 1, with the sky filled above each column.
std::vector<uint8_t> Render(const Profile& pr, const Camera& cam, const toolkit::MapFile& heights,
                            const toolkit::MapFile& colours) {
  constexpr long double TwoPi = 6.283185307179586232L;
  std::vector<int32_t> cosTab(1024), sinTab(1024), colAngle(320), colScale(320);
  // Sine and cosine tables have amplitude 32768, half of Fixed16One.
  for (int a = 0; a < 1024; ++a) {
    cosTab[a] = int32_t(std::nearbyintl(std::cos(a / 1024.0L * TwoPi) * 65536 / 2));
    sinTab[a] = int32_t(std::nearbyintl(std::sin(a / 1024.0L * TwoPi) * 65536 / 2));
  }
  // A 90° view: at x = 0, d is −1, so colAngle is −128 × 65536 (−π/4), and colScale is √2 × 32768
  // ≈ 46341, which lengthens edge rays.
  for (int x = 0; x < 320; ++x) {
    float d = float((x - 159.5L) / 159.5L * 1.0L);
    float at = std::atan(d);
    colAngle[x] = int32_t(std::nearbyintl(at / TwoPi * 1024 * 65536));
    float sc = float(std::sqrt((long double)d * d + 1) * 65536 * 1.0L / 2);
    colScale[x] = int32_t(std::nearbyintl(sc));
  }
  std::vector<int16_t> depth(pr.depthSteps + 1);
  float z = 1, dz = 1;
  // Sample distance z runs 1, 2, … 32 for Profile200, then grows by 2 per sample; depth[3] is
  // 16383 / 4 ≈ 4096.
  for (int i = 0; i <= pr.depthSteps; ++i) {
    depth[i] = int16_t(std::nearbyintl((long double)pr.vertExag / z));
    if ((i + 1) % pr.stepGrowth == 0) dz += 1;
    z += dz;
  }
  // Index 1 fills every row that no terrain reaches, so it serves as the sky.
  std::vector<uint8_t> img(size_t(320) * pr.lines, 1);
  // rowOffset moves from about horizon + t at the left to horizon − t at the right, which banks
  // the horizon in turns.
  int32_t t = (-cam.turnRate * pr.bankFactor) / 100;
  int32_t tiltStep = (-t) / 160;
  int32_t rowOffset = t + cam.horizon;
  for (int x = 0; x < 320; ++x, rowOffset += tiltStep) {
    int columnTop = pr.lines;
    int32_t rayX = cam.posX, rayY = cam.posY;
    // The unsigned cast makes a negative sum wrap instead of shifting in sign bits; & 1023 wraps
    // it to a table index.
    int a = int((uint32_t(colAngle[x] + cam.heading) >> 16) & 1023);
    // At the centre column, 32768 × 32768 / 16384 = 65536, one cell per step.
    int32_t stepX = int32_t(std::nearbyint(double(cosTab[a] * colScale[x]) / 16384.0));
    int32_t stepY = int32_t(std::nearbyint(double(sinTab[a] * colScale[x]) / 16384.0));
    int32_t baseX = stepX, baseY = stepY;
    for (int i = 0; i < pr.depthSteps; ++i) {
      int cx = (rayX >> 16) & 1023, cy = (rayY >> 16) & 1023;
      int h = heights.At(cx, cy);
      uint8_t c = colours.At(cx, cy);
      // The product and the row are cut to 16 bits. Depth 512 with the eye 30 above ground gives
      // 15360 >> 8 = 60 rows below the horizon row.
      int32_t prod = int32_t(depth[i]) * int16_t((cam.eyeHeight >> 16) - h);
      int row = int16_t(uint16_t(int16_t(prod >> 8)) + uint16_t(rowOffset >> 16));
      if (row < 0) row = 0;
      // Samples run near to far and paint only above columnTop, so nearer terrain hides farther
      // terrain and rows past the bottom paint nothing. Once row 0 is reached, no later sample can
      // show.
      if (row < columnTop) {
        for (int r = row; r < columnTop; ++r) img[size_t(r) * 320 + x] = c;
        columnTop = row;
        if (row == 0) break;
      }
      // Widens the step at the same cadence as dz in the depth table, so depth[i] matches the
      // distance travelled.
      if ((i + 1) % pr.stepGrowth == 0) {
        stepX += baseX;
        stepY += baseY;
      }
      // Unsigned addition wraps the position modulo 2^32, consistent with the map's own wrapping.
      rayX = int32_t(uint32_t(rayX) + uint32_t(stepX));
      rayY = int32_t(uint32_t(rayY) + uint32_t(stepY));
    }
  }
  return img;
}

// The font is 256 glyphs of 16 one-byte rows with the leftmost pixel in the high bit. With any
// other size, nothing is drawn. Text lands in rows 0–15 in index 100 and is clipped at column 320.
void DrawText(std::vector<uint8_t>& img, const std::vector<uint8_t>& font, int x0, const std::string& text) {
  if (font.size() != 4096) return;
  for (size_t k = 0; k < text.size(); ++k)
    for (int r = 0; r < 16; ++r) {
      uint8_t bits = font[size_t(uint8_t(text[k])) * 16 + size_t(r)];
      for (int b = 0; b < 8; ++b)
        if (bits & (0x80 >> b)) {
          int x = x0 + int(k) * 8 + b;
          if (x < 320) img[size_t(r) * 320 + size_t(x)] = 100;
        }
    }
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: preview --dir DATA --out FILE.png [--lines 200|400] [--frame N] [--grey] [--map]\n"
               "Draws path frame N of DATA/Flight1.Vox over DATA/landtop.bm and DATA/landgnd.bm with\n"
               "DATA/landgnd.pal (--grey: each entry's luminance) and the text colour from\n"
               "DATA/roman-2.fnt. --map draws the colour map from above at half size, with the\n"
               "flight's track in the text colour.\n");
}

}  // namespace

int main(int argc, char** argv) {
  toolkit::Args args = toolkit::ParseArgs(argc, argv, "preview", Usage, {"--dir", "--out", "--lines", "--frame", "--seed"},
                                          {"--grey", "--map"}, {"--dir", "--out"});
  std::string dir = args.Get("--dir", ""), out = args.Get("--out", "");
  toolkit::MapFile heights, colours;
  std::vector<uint8_t> pal, font;
  std::vector<toolkit::FlightRecord> flight;
  if (!toolkit::ReadMap(dir + "/landtop.bm", heights) || !toolkit::ReadMap(dir + "/landgnd.bm", colours) ||
      !toolkit::ReadFileBytes(dir + "/landgnd.pal", pal) || pal.size() != 768) {
    std::fprintf(stderr, "preview: cannot read the maps and palette in %s\n", dir.c_str());
    return 1;
  }
  // Read failures here are tolerated: an empty font draws no caption, and an empty flight draws no
  // track on the map.
  toolkit::ReadFileBytes(dir + "/roman-2.fnt", font);
  toolkit::ReadFlight(dir + "/Flight1.Vox", flight);
  if (args.Has("--grey"))
    for (int i = 0; i < 256; ++i) {
      // BT.601 luma weights.
      long double l = 0.299L * pal[3 * i] + 0.587L * pal[3 * i + 1] + 0.114L * pal[3 * i + 2];
      uint8_t g = uint8_t(std::nearbyintl(l));
      pal[3 * i] = pal[3 * i + 1] = pal[3 * i + 2] = g;
    }

  std::vector<uint8_t> img;
  int w = 320, h;
  if (args.Has("--map")) {
    w = h = 512;
    img.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = colours.At(2 * x, 2 * y);
    for (const toolkit::FlightRecord& r : flight) {
      int x = ((r.posX >> 16) & 1023) / 2, y = ((r.posY >> 16) & 1023) / 2;
      img[size_t(y) * w + x] = 100;
    }
  } else {
    // Any value of --lines other than 400 gets the 200-line profile.
    const Profile& pr = args.GetInt("--lines", 200) == 400 ? Profile400 : Profile200;
    h = pr.lines;
    if (flight.empty()) {
      std::fprintf(stderr, "preview: no flight path in %s\n", dir.c_str());
      return 1;
    }
    // A frame past the end shows the last record.
    size_t n = size_t(std::min<long long>(args.GetInt("--frame", 0), (long long)flight.size() - 1));
    const toolkit::FlightRecord& r = flight[n];
    // One row (Fixed16One) is added to the stored horizon delta.
    Camera cam{r.posX, r.posY, r.heading, r.eyeHeight, r.turnRate, r.horizonDelta + toolkit::Fixed16One};
    img = Render(pr, cam, heights, colours);
    char caption[80];
    std::snprintf(caption, sizeof caption, "Frame %zu  %.0f,%.0f  Alt %.0f", n, r.posX / 65536.0,
                  r.posY / 65536.0, r.eyeHeight / 65536.0);
    DrawText(img, font, 8, caption);
  }
  if (!toolkit::WriteFileBytes(out, EncodePng(w, h, img, pal))) {
    std::fprintf(stderr, "preview: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
