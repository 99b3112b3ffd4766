// mkfont: converts an 8 x 16 console font (PSF1 or PSF2, already decompressed, with a Unicode
// table) into roman-2.fnt: 256 glyphs of 16 bytes in code page 437 order, top row first,
// bit 7 the leftmost pixel. Each code point takes the glyph that the font maps to the
// Unicode character of that code point; a character the font lacks stays blank.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "toolkit.h"

namespace {

// Unicode of each code page 437 byte; 0 stands for the blank NUL.
constexpr char32_t Cp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640,
    0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D,
    0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A,
    0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC,
    0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4,
    0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF,
    0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C,
    0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584,
    0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398,
    0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7,
    0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct ConsoleFont {
  int width = 0, height = 0;
  std::vector<std::vector<uint8_t>> glyphs;  // height bytes each for width 8
  std::map<char32_t, size_t> byChar;         // first glyph that the table maps a character to
};

uint32_t LE32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Parses a PSF1 or PSF2 font with a Unicode table; an error message on failure.
std::string ParsePsf(const std::vector<uint8_t>& b, ConsoleFont& font) {
  size_t count, glyphBytes, offset, tableAt;
  bool psf2;
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
    psf2 = false;
    uint8_t mode = b[2];
    count = (mode & 1) ? 512 : 256;
    glyphBytes = b[3];
    font.width = 8;
    font.height = int(glyphBytes);
    offset = 4;
    if (!(mode & 6)) return "the font has no Unicode table";
  } else if (b.size() >= 32 && LE32(b, 0) == 0x864AB572u) {
    psf2 = true;
    offset = LE32(b, 8);
    if (!(LE32(b, 12) & 1)) return "the font has no Unicode table";
    count = LE32(b, 16);
    glyphBytes = LE32(b, 20);
    font.height = int(LE32(b, 24));
    font.width = int(LE32(b, 28));
  } else {
    return "not a PSF font";
  }
  if (font.width != 8 || font.height != 16 || glyphBytes != 16) return "the font is not 8 x 16";
  tableAt = offset + count * glyphBytes;
  if (b.size() < tableAt) return "the font file is cut short";
  for (size_t g = 0; g < count; ++g)
    font.glyphs.emplace_back(b.begin() + long(offset + g * glyphBytes), b.begin() + long(offset + (g + 1) * glyphBytes));

  // Each glyph's entry lists the characters it serves, then sequences (which we skip: a
  // sequence draws a combination, not the single character), then a terminator.
  size_t at = tableAt;
  for (size_t g = 0; g < count && at < b.size(); ++g) {
    bool inSequence = false;
    while (at < b.size()) {
      char32_t c;
      if (!psf2) {
        if (at + 1 >= b.size()) return "the Unicode table is cut short";
        c = char32_t(b[at] | (b[at + 1] << 8));
        at += 2;
        if (c == 0xFFFF) break;
        if (c == 0xFFFE) { inSequence = true; continue; }
      } else {
        uint8_t lead = b[at];
        if (lead == 0xFF) { ++at; break; }
        if (lead == 0xFE) { ++at; inSequence = true; continue; }
        int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (b[at + size_t(k)] & 0x3F);
        at += size_t(extra) + 1;
      }
      if (!inSequence) font.byChar.emplace(c, g);
    }
  }
  return {};
}

// Characters that fonts often carry under a neighbouring code point with the same look.
char32_t Alternative(char32_t c) {
  switch (c) {
    case 0x25BA: return 0x25B6;  // pointer right: black right-pointing triangle
    case 0x25C4: return 0x25C0;  // pointer left
    case 0x00A0: return 0x0020;  // no-break space draws as a space
    case 0x2219: return 0x00B7;  // bullet operator: middle dot
    default: return 0;
  }
}

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: mkfont --in FONT.psf [--in MORE.psf ...] --out roman-2.fnt [--seed N]\n"
               "Converts uncompressed 8 x 16 PSF1/PSF2 console fonts with Unicode tables into 256\n"
               "glyphs of 16 bytes in code page 437 order. Each character comes from the first font\n"
               "that has it; characters no font has stay blank and are counted on standard error. The conversion uses no randomness; --seed is\n"
               "accepted so all the generators take the same arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
  toolkit::Args args = toolkit::ParseArgs(argc, argv, "mkfont", Usage, {"--seed", "--out", "--in"}, {}, {"--in", "--out"});
  std::string out = args.Get("--out", "");
  std::vector<ConsoleFont> fonts;
  for (size_t i = 0; i + 1 < args.items.size(); ++i) {
    if (args.items[i] != "--in") continue;
    const std::string& path = args.items[i + 1];
    std::vector<uint8_t> bytes;
    if (!toolkit::ReadFileBytes(path, bytes)) {
      std::fprintf(stderr, "mkfont: cannot read %s\n", path.c_str());
      return 1;
    }
    fonts.emplace_back();
    std::string error = ParsePsf(bytes, fonts.back());
    if (!error.empty()) {
      std::fprintf(stderr, "mkfont: %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
  }
  std::vector<uint8_t> fnt(256 * 16, 0);
  int missing = 0;
  for (int code = 1; code < 256; ++code) {
    const std::vector<uint8_t>* glyph = nullptr;
    for (char32_t want : {Cp437[code], Alternative(Cp437[code])}) {
      for (const ConsoleFont& font : fonts) {
        auto it = font.byChar.find(want);
        if (it != font.byChar.end()) {
          glyph = &font.glyphs[it->second];
          break;
        }
      }
      if (glyph || !want) break;
    }
    if (!glyph) {
      std::fprintf(stderr, "mkfont: no glyph for %02Xh (U+%04X)\n", code, unsigned(Cp437[code]));
      ++missing;
      continue;
    }
    std::copy(glyph->begin(), glyph->end(), fnt.begin() + code * 16);
  }
  if (missing) std::fprintf(stderr, "mkfont: %d of 255 characters missing, left blank\n", missing);
  if (!toolkit::WriteFileBytes(out, fnt)) {
    std::fprintf(stderr, "mkfont: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
