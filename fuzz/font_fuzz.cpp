// Font files of any content and height, then text of any bytes drawn at any
// position and colour into a planar mode. One glyph drawn alone on cleared
// planes must show exactly its file rows, leftmost pixel from the top bit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>

#include "filesearch/filesearch.h"
#include "fuzz_support.h"
#include "modex/modex.h"
#include "pc/pc.h"
#include "vgafont/vgafont.h"

namespace {

constexpr uint16_t Lines[] = {200, 240, 400, 480, 350, 123};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  auto& harness = fuzzing::Harness::Get();
  const uint8_t height = input.ConsumeBool() ? 16 : input.ConsumeIntegral<uint8_t>();
  const bool wellSized = input.ConsumeBool();
  const uint16_t lines = Lines[input.ConsumeIntegralInRange<size_t>(0, std::size(Lines) - 1)];
  const uint8_t width = input.ConsumeBool() ? 40 : input.ConsumeIntegral<uint8_t>();
  const bool freeTwice = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  struct Text {
    uint16_t x, y;
    uint8_t colour;
    std::string text;
  };
  std::vector<Text> texts(input.ConsumeIntegralInRange<size_t>(0, 3));
  for (Text& t : texts) {
    t.x = input.ConsumeIntegral<uint16_t>();
    t.y = input.ConsumeIntegral<uint16_t>();
    t.colour = input.ConsumeIntegral<uint8_t>();
    t.text = input.ConsumeRandomLengthString(400);
  }
  const uint16_t glyphX = input.ConsumeIntegral<uint16_t>();
  const uint16_t glyphY = input.ConsumeIntegral<uint16_t>();
  const uint8_t glyphCh = input.ConsumeIntegral<uint8_t>();
  std::vector<uint8_t> file = input.ConsumeRemainingBytes<uint8_t>();
  // A well-sized file is exactly 256 glyphs of `height` bytes, cut short or padded with zero
  // bytes: height 16 gives 4096 bytes.
  if (wellSized) file.resize(size_t{256} * height);
  harness.WriteFile("font.fnt", file.data(), file.size());

  harness.Boot();
  vgafont::BitmapFont font;
  bool loaded = false;
  fuzzing::RunProgram([&] {
    filesearch::FileSearchInit();
    modex::ModexInit();
    vgafont::LoadFont(harness.Path("font.fnt"), height, font);
    loaded = true;
    // Reaching this check means LoadFont returned, since a program stop leaves the body as an
    // exception; whatever it loaded must report the requested height and the fixed width of 8.
    if (font.Height != height || font.Width != 8 || font.Glyphs == nullptr) abort();
    // Text is drawn with 16-row fonts only; a shorter one would be read past.
    if (height >= 16) {
      modex::SetPlanarMode(lines, width);
      for (const Text& t : texts) vgafont::DrawText(t.text, t.x, t.y, t.colour, font.Glyphs);

      // Cleared planes let every byte the glyph leaves unset be checked against 0.
      modex::ClearVideoMemory();
      const uint8_t colour = 0xA5;
      vgafont::DrawGlyph(glyphCh, glyphX, glyphY, colour, font.Glyphs);
      const uint8_t* planes = softpc::Planes();
      for (int r = 0; r < 16; ++r) {
        const uint8_t bits = file[size_t{glyphCh} * 16 + r];
        for (int byteColumn = 0; byteColumn < 2; ++byteColumn) {
          // Each byte offset covers four adjacent pixels, one per plane, so a glyph row of 8
          // pixels spans two byte columns; rows are 80 bytes apart, and the uint16_t cast keeps
          // the offset inside 64 KiB.
          const auto at = static_cast<uint16_t>(glyphY * modex::LineStride + glyphX + r * 80 + byteColumn);
          for (int p = 0; p < 4; ++p) {
            // Pixel 4 * byteColumn + p comes from bit 7 minus that pixel: byteColumn 1, plane 2 is
            // pixel 6, read from bit 1.
            const bool on = (bits >> (7 - (4 * byteColumn + p))) & 1;
            if (planes[p * softpc::PlaneBytes + at] != (on ? colour : 0)) abort();
          }
        }
      }
    }
    vgafont::FreeFont(font);
    // FreeFont must reset the font, so that the second call, made for one input in eight, meets a
    // font with no glyphs.
    if (font.Glyphs != nullptr || font.Height != 0) abort();
    if (freeTwice) vgafont::FreeFont(font);
  });
  // A non-empty well-sized file must always load; an empty one may be refused.
  if (wellSized && file.size() > 0 && !loaded) abort();
  return 0;
}
