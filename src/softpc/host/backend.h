// The screen back ends behind softpc::host: what each one does with a scanned-out
// frame, and the pieces they share (the indexed PNG writer, the DAC's 8-bit
// colours, the pixel shape of a frame on a 4:3 monitor). The software PC
// includes this, and the tests and benchmarks of its back ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "softpc/devices.h"

namespace softpc::host {

class Backend {
 public:
  virtual ~Backend() = default;
  // One frame at the start of a retrace. False: output failed (reported on
  // standard error); the machine then stops with HostIoErrorExit.
  virtual bool Present(const ScanFrame& frame) = 0;
  // Host events (window input); may stop the program (window closed).
  virtual void Poll() {}
  // False for a back end that shows nothing.
  virtual bool WantsFrames() const { return true; }
  // At the program's end, before Finish, with FLYOVER_END=wait: shows the
  // screen as the program left it (`showLast` scans it out) and keeps it
  // until the user dismisses it (a key, a click, closing the window) or
  // `stopRequested` turns true. Back ends that show nothing return at once.
  virtual void Hold(const std::function<void()>& showLast, const std::function<bool()>& stopRequested) {
    (void)showLast;
    (void)stopRequested;
  }
  // Completes the output. False: it could not be completed (reported).
  virtual bool Finish() = 0;
};

// A back end that shows nothing.
std::unique_ptr<Backend> OpenNone();
// Records the graphics frames to `target` (a directory for PNG frames, a
// .mp4/.mkv/.webm/.gif file through ffmpeg, or a .sha256 frame-hash file). Null with `error` set when the
// target cannot be written.
std::unique_ptr<Backend> OpenCapture(const std::string& target, std::string& error);
// Records one frame-hash line per graphics frame into `target` (a .sha256
// file, written under <target>.part and renamed when complete). Null with
// `error` set when the file cannot be created.
std::unique_ptr<Backend> OpenFrameHashFile(const std::string& target, std::string& error);
// Opens the window (SDL2, its own presentation thread). Null with `error`
// set when no window can be opened.
std::unique_ptr<Backend> OpenWindow(const Config& config, const std::string& title, std::string& error);

// The platform's back end for `config` (host/native.cpp: the window, a
// capture or none; host/web.cpp: the page's canvas unless FLYOVER_DISPLAY
// is none and, with FLYOVER_CAPTURE, the frame-hash lines into the page).
// Args[0] names the program, for the window's title and a recording's name.
std::unique_ptr<Backend> OpenBackend(const Config& config, const std::vector<std::string>& args);
// A back end that cannot do its work ends the program with HostIoErrorExit
// after `message` on standard error; the exit chain runs, so a program in
// graphics mode leaves the machine as it should.
[[noreturn]] void StopForOutput(const std::string& message);

// A 6-bit DAC component as an 8-bit colour: the top bits repeated below, so
// 0 stays 0 and 63 becomes 255.
constexpr uint8_t DacTo8Bit(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// The DAC as 0xAARRGGBB colours (opaque), for the window's texture.
void BuildArgbTable(const uint8_t* dac, uint32_t table[256]);
// `count` palette indices to ARGB through `table`.
void IndexedToArgb(const uint8_t* pixels, size_t count, const uint32_t table[256], uint32_t* out);
// `count` palette indices to 8-bit RGB triples through the DAC.
void IndexedToRgb24(const uint8_t* pixels, size_t count, const uint8_t* dac, uint8_t* out);

// Pixels per unit (x, y) of a frame's pixels shown on a 4:3 screen, in
// lowest terms, for the PNG pHYs chunk: 320 x 200 gives 6:5.
void PixelsPerUnit(int width, int height, uint32_t& x, uint32_t& y);

// Writes an 8-bit indexed PNG with the DAC as its palette and the pHYs
// chunk of the 4:3 picture. The file appears under `path` only once it is
// complete (written under a temporary name, then renamed). False with
// `error` on failure.
bool WritePalettePng(const std::string& path, int width, int height, const uint8_t* pixels,
                     const uint8_t* dac, std::string& error);

// SHA-256 of a byte stream, as lowercase hex.
class Sha256 {
 public:
  void Update(const uint8_t* data, size_t size);
  // Pads and ends the stream; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Compress();
  uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block_[64] = {};
  size_t used_ = 0;
  uint64_t length_ = 0;
};

// A frame's line in a frame-hash record: the SHA-256 of its width * height
// palette indices followed by its 768 palette bytes as the PNG capture
// writes them (DacTo8Bit of each DAC value).
std::string FrameHash(const ScanFrame& frame);

// The set-1 make code (and E0h flag) of the key at SDL scancode position
// `scancode`; false for keys a PC keyboard does not have.
bool Set1FromScancode(int scancode, uint8_t& code, bool& extended);

// What the progress line of a recording says.
struct ProgressState {
  uint64_t frames = 0;
  double speed = 0;            // seconds of picture recorded per second
  bool flight = false;         // playedSeconds and lengthSeconds are known
  double playedSeconds = 0, lengthSeconds = 0;
  double leftSeconds = -1;     // negative: not known yet
};
// The progress line for `target`, at most `columns` - 1 characters: the
// longest of its wordings that fits, down to the flight's position alone.
std::string ProgressLine(const std::string& target, const ProgressState& state, int columns);
// Columns of the terminal on `fd`; 80 when it does not say.
int TerminalColumns(int fd);

// Where the recorded flight stands (SetFlightPositionSource), or zeros when
// nothing tells.
FlightPosition CurrentFlightPosition();

// Tests: sees every scanned-out frame before the back end does (an empty
// function stops it).
using FrameObserver = std::function<void(const ScanFrame&)>;
void ObserveFrames(FrameObserver observer);

// Tests: the window's picture at its next presentation, as 0xAARRGGBB rows
// of the renderer's output in pixels. False without a window or on timeout.
bool WindowReadback(std::vector<uint32_t>& pixels, int& width, int& height);
// Tests: the window keeps its last screen at the program's end, and a key,
// a click or closing it now ends the wait.
bool WindowWaiting();

// Name of the program for messages and file names: basename of args[0].
std::string ProgramBaseName(const std::vector<std::string>& args);

}  // namespace softpc::host
