// Flight path files of any content, loaded into a store of any capacity,
// then looked up at arbitrary playback clocks. Whatever the clock, the
// camera must hold exactly the chosen record of the file, the record must be
// in range, and the path's end must agree with the record chosen.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>

#include "demo/flightpath.h"
#include "filesearch/filesearch.h"
#include "fuzz_support.h"
#include "render/render.h"
#include "xms/xms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  auto& harness = fuzzing::Harness::Get();
  const uint16_t capacityKb = input.ConsumeIntegralInRange<uint16_t>(0, 64);
  const bool present = input.ConsumeIntegralInRange<uint8_t>(0, 15) != 0;
  std::vector<int64_t> clocks;
  const int lookups = input.ConsumeIntegralInRange<int>(0, 16);
  for (int i = 0; i < lookups; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: clocks.push_back(input.ConsumeIntegral<int64_t>()); break;
      case 1: clocks.push_back(input.ConsumeIntegral<int32_t>()); break;
      // Around record boundaries, where an off-by-one would show.
      default: clocks.push_back(int64_t{input.ConsumeIntegralInRange<int32_t>(-2, 3000)} * demo::PathFrameTicks +
                                input.ConsumeIntegralInRange<int>(-1, 1)); break;
    }
  }
  const std::vector<uint8_t> file = input.ConsumeRemainingBytes<uint8_t>();
  harness.RemoveFile("path.vox");
  if (present) harness.WriteFile("path.vox", file.data(), file.size());

  harness.Boot();
  bool loaded = false;
  const int exitCode = fuzzing::RunProgram([&] {
    filesearch::FileSearchInit();
    xms::XmsInit();
    demo::FlightBase = 0;
    demo::FlightCapacity = 0;
    demo::FrameCount = 0;
    if (capacityKb > 0) {
      XmsHandle handle = 0;
      xms::XmsAlloc(capacityKb, handle);
      demo::FlightBase = xms::XmsLock(handle);
      demo::FlightCapacity = capacityKb * 1024 / 24;
    }
    filesearch::DataFileName = "PATH.VOX";
    demo::LoadFlightPath();
    loaded = true;
  });
  if (!present) {
    if (loaded || exitCode != 1) abort();
    return 0;
  }
  if (!loaded) abort();  // a readable file of any size must load

  const int32_t expectedCount = std::min<int32_t>(static_cast<int32_t>(file.size() / 24), demo::FlightCapacity);
  if (demo::FrameCount != expectedCount) abort();
  constexpr int32_t Untouched = 0x1234567;
  for (int64_t clock : clocks) {
    render::PosX = render::PosY = render::Heading = Untouched;
    render::EyeHeight = render::TurnRate = render::Horizon = Untouched;
    demo::ApplyPathFrame(clock);
    const int64_t wanted = clock / demo::PathFrameTicks;
    if (demo::PathEnded(clock) != (wanted > demo::FrameCount - 1)) abort();
    if (demo::FrameCount == 0) {
      if (render::PosX != Untouched || render::Horizon != Untouched) abort();
      continue;
    }
    const int32_t frame = demo::PathFrame;
    if (frame < 0 || frame >= demo::FrameCount) abort();
    if (wanted >= 0 && wanted < demo::FrameCount && wanted != frame) abort();
    int32_t record[6];
    std::memcpy(record, file.data() + static_cast<size_t>(frame) * 24, 24);
    const int32_t camera[6] = {render::PosX, render::PosY, render::Heading, render::EyeHeight, render::TurnRate,
                               static_cast<int32_t>(static_cast<uint32_t>(render::Horizon) - 65536u)};
    if (std::memcmp(record, camera, sizeof record) != 0) abort();
  }
  return 0;
}
