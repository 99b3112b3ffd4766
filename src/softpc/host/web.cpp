// The browser's screen back end (WebAssembly build only). The machine hands
// each scanned-out frame over by copying it into the latest-frame slot; the
// page (web.js) draws the slot at the browser's animation frames, so 70 Hz
// content on a 60 Hz display shows the newest frame. The program's flow
// blocks as natively; at safe points and in the clock's waits it yields to
// the browser (an asynchronous import, unwound and rewound by Asyncify), so
// that the page paints and its input events come in. Keys and the mouse
// arrive through the exported Web* calls while the program is suspended.
#include <emscripten/emscripten.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "pc/hostsetting.h"
#include "softpc/host/backend.h"

namespace softpc::host {
namespace {

using Clock = std::chrono::steady_clock;

// What the page reads: laid out for web.js (six 32-bit words).
struct LatestFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t serial = 0;  // changes with every frame handed over
  const uint8_t* rgba = nullptr;
  const uint8_t* pixels = nullptr;
  const uint8_t* dac = nullptr;
};

struct Slot {
  LatestFrame shared;
  std::vector<uint8_t> pixels;
  uint8_t dac[768] = {};
  std::vector<uint8_t> rgba;
  int32_t converted = -1;  // serial of the frame in `rgba`
};
Slot slot;

Clock::time_point lastYield{};
bool faultAsked = false;

}  // namespace

// Suspends the program: the browser runs its events and paints, and the
// program continues after `delayMs` (0: as soon as the event queue allows).
EM_ASYNC_JS(void, WebSuspend, (double delayMs), { await Module.skarvaleSuspend(delayMs); });

EM_JS(void, WebCaptureLine, (const char* line), { Module.skarvaleCaptureLine(UTF8ToString(line)); });

// Called from the clock's waits in real time: the wait is the browser's.
void WebSleep(double delayMs) {
  lastYield = Clock::now();
  WebSuspend(delayMs > 0 ? delayMs : 0);
}

namespace {

class WebBackend final : public Backend {
 public:
  WebBackend(bool show, bool hashes) : show_(show), hashes_(hashes) {}

  bool Present(const ScanFrame& frame) override {
    if (hashes_ && frame.planar) WebCaptureLine(FrameHash(frame).c_str());
    if (!show_) return true;
    size_t count = static_cast<size_t>(frame.width) * frame.height;
    slot.pixels.assign(frame.pixels, frame.pixels + count);
    std::memcpy(slot.dac, frame.dac, sizeof slot.dac);
    slot.shared.width = frame.width;
    slot.shared.height = frame.height;
    slot.shared.pixels = slot.pixels.data();
    slot.shared.dac = slot.dac;
    ++slot.shared.serial;
    lastShown_ = Clock::now();
    return true;
  }

  // A program that computes without waiting for the retrace (virtual time)
  // still lets the page breathe every few milliseconds.
  void Poll() override {
    if (faultAsked) {
      // Far past the extended-memory space: beyond the module's memory.
      faultAsked = false;
      volatile uint8_t* outside = LinearBase() + 0xF0000000u;
      (void)*outside;
    }
    auto now = Clock::now();
    if (now - lastYield < std::chrono::milliseconds(12)) return;
    lastYield = now;
    WebSuspend(0);
  }

  // The page draws at most at the display's rate, while a program in virtual
  // time passes thousands of retraces a second: without a hash record, a
  // frame is scanned out only when the last one is a few milliseconds old.
  // In real time (a frame every 14 ms) every frame is taken.
  bool WantsFrames() const override {
    if (hashes_) return true;
    return show_ && Clock::now() - lastShown_ >= std::chrono::milliseconds(4);
  }
  bool Finish() override { return true; }

 private:
  bool show_;
  bool hashes_;
  Clock::time_point lastShown_{};
};

}  // namespace

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// In the page the screen is the canvas, and a recording can only be a
// frame-hash record (its lines go into the page).
void ReadScreenSettings(Config& c) {
  using hostsetting::Spells;
  std::string v;
  c.display = DisplayKind::Web;
  if (HostSetting("FLYOVER_DISPLAY", v)) {
    if (Spells(v, "web")) c.display = DisplayKind::Web;
    else if (Spells(v, "none")) c.display = DisplayKind::None;
    else BadHostSetting("FLYOVER_DISPLAY", v, "web or none");
  }
  if (HostSetting("FLYOVER_CAPTURE", v)) {
    if (v.size() <= 7 || !EndsWith(v, ".sha256") || v.find('/') != std::string::npos) {
      BadHostSetting("FLYOVER_CAPTURE", v, "a <name>.sha256 file");
    }
    c.capture = v;
  }
}

std::unique_ptr<Backend> OpenBackend(const Config& config, const std::vector<std::string>&) {
  lastYield = Clock::now();
  return std::make_unique<WebBackend>(config.display != DisplayKind::None, !config.capture.empty());
}

// The page's thread must not block: the browser does the waiting.
void SleepUntil(Clock::time_point t) {
  WebSleep(std::chrono::duration<double, std::milli>(t - Clock::now()).count());
}

// The page's console is a line sink, not a terminal, whatever isatty says.
bool StandardOutputIsTerminal() { return false; }

}  // namespace softpc::host

// ---- Called by the page --------------------------------------------------------

// The latest frame with its RGBA picture made from the DAC (converted once
// per frame, at the browser's pace rather than the program's).
extern "C" EMSCRIPTEN_KEEPALIVE const void* WebLatestFrame() {
  using softpc::host::slot;
  if (slot.shared.serial != slot.converted && slot.shared.width > 0) {
    uint32_t table[256];
    for (int i = 0; i < 256; ++i) {
      // Canvas ImageData bytes are R, G, B, A: little-endian 0xAABBGGRR.
      table[i] = 0xFF000000u | (uint32_t{softpc::host::DacTo8Bit(slot.dac[i * 3 + 2])} << 16) |
                 (uint32_t{softpc::host::DacTo8Bit(slot.dac[i * 3 + 1])} << 8) | softpc::host::DacTo8Bit(slot.dac[i * 3]);
    }
    slot.rgba.resize(slot.pixels.size() * 4);
    softpc::host::IndexedToArgb(slot.pixels.data(), slot.pixels.size(), table,
                            reinterpret_cast<uint32_t*>(slot.rgba.data()));
    slot.shared.rgba = slot.rgba.data();
    slot.converted = slot.shared.serial;
  }
  return &slot.shared;
}

// Tests: the program's next host poll reads far outside extended memory,
// so that the page sees the trap such an access gives.
extern "C" EMSCRIPTEN_KEEPALIVE void WebFaultForTest() { softpc::host::faultAsked = true; }

// A key by its set-1 make code; the page sends make at press and break at
// release and drops the browser's own repeats (the keyboard repeats itself).
extern "C" EMSCRIPTEN_KEEPALIVE void WebKey(int code, int extended, int down) {
  softpc::kbc::HostKey(static_cast<uint8_t>(code), extended != 0, down != 0);
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebReleaseKeys() { softpc::kbc::ReleaseAll(); }

extern "C" EMSCRIPTEN_KEEPALIVE void WebMouseMotion(int dx, int dy) {
  if (softpc::ActiveConfig().mousePresent) softpc::mouse::HostMotion(dx, dy);
}

extern "C" EMSCRIPTEN_KEEPALIVE void WebMouseButtons(int buttons) {
  if (softpc::ActiveConfig().mousePresent) softpc::mouse::HostButtons(static_cast<uint16_t>(buttons));
}
