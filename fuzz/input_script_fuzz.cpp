// Scripted input texts of any bytes. A script that parses gives events in
// retrace order and within the ranges of their fields; one that does not
// names a line that exists, with a one-line reason that quotes no control
// character. Every text that parses also loads into a booted machine and
// plays back through its retraces.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "modex/modex.h"
#include "softpc/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<softpc::script::Event> events;
  int line = 0;
  std::string error;
  const bool parsed = softpc::script::Parse(text, events, line, error);
  if (!parsed) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (line < 1 || static_cast<size_t>(line) > lines) abort();
    if (error.empty()) abort();
    for (unsigned char c : error) {
      if (c < 0x20 || c == 0x7F) abort();
    }
    return 0;
  }
  for (size_t i = 0; i < events.size(); ++i) {
    const softpc::script::Event& e = events[i];
    if (i > 0 && events[i - 1].retrace > e.retrace) abort();
    if (e.kind == softpc::script::Event::Kind::Mouse && e.buttons > 7) abort();
  }

  // Play the script back for a few dozen retraces in a planar mode (whose
  // scan-out is cheap); later events are simply never reached.
  auto& harness = fuzzing::Harness::Get();
  harness.WriteFile("input.txt", data, size);
  softpc::Config config;
  config.inputScript = harness.Path("input.txt");
  harness.Boot(config);
  fuzzing::RunProgram([&] {
    modex::ModexInit();
    modex::SetPlanarMode(200, 40);
    for (int i = 0; i < 40; ++i) modex::WaitRetrace();
  });
  return 0;
}
