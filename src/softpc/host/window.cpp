// The window: one SDL2 window for the whole run, owned by a presentation
// thread that alone touches SDL video. The machine hands each scanned-out
// frame over through a one-frame mailbox and never waits for the monitor:
// the thread shows the newest frame at the host's vsync and drops the ones it
// had no time for, so 70 Hz content on a 60 Hz monitor keeps its timing.
// Input goes the other way through a queue that Poll() empties at the
// machine's safe points. Hotkeys (Alt+Enter, Ctrl+F5, Ctrl+F10) stay here.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "softpc/host/backend.h"

namespace softpc::host {
namespace {

using Clock = std::chrono::steady_clock;

// A frame as the thread keeps it: its own copy of pixels and DAC.
struct FrameCopy {
  int width = 0;
  int height = 0;
  uint32_t refreshHz = 70;
  std::vector<uint8_t> pixels;
  uint8_t dac[768] = {};

  void Assign(const ScanFrame& f) {
    width = f.width;
    height = f.height;
    refreshHz = f.refreshHz;
    pixels.assign(f.pixels, f.pixels + static_cast<size_t>(f.width) * f.height);
    std::memcpy(dac, f.dac, sizeof dac);
  }
};

struct InputEvent {
  enum Kind : uint8_t { Key, Motion, Buttons, ReleaseAll, Close } kind;
  uint8_t code = 0;
  bool extended = false;
  bool down = false;
  int dx = 0, dy = 0;
  uint16_t buttons = 0;
};

struct Readback {
  bool requested = false;
  bool done = false;
  std::vector<uint32_t> pixels;
  int width = 0, height = 0;
};

class Window;
Window* activeWindow = nullptr;

// The largest 4:3 rectangle centred in an output of outW x outH pixels.
SDL_Rect FourByThree(int outW, int outH) {
  SDL_Rect dest;
  dest.w = std::min(outW, outH * 4 / 3);
  dest.h = dest.w * 3 / 4;
  dest.x = (outW - dest.w) / 2;
  dest.y = (outH - dest.h) / 2;
  return dest;
}

class Window final : public Backend {
 public:
  Window(const Config& config, std::string title) : mousePresent_(config.mousePresent), title_(std::move(title)) {}

  ~Window() override { Stop(); }

  // Starts the thread and waits until it has opened the window or failed.
  bool Open(std::string& error) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return initDone_; });
    if (!initOk_) {
      error = initError_;
      lock.unlock();
      thread_.join();
      return false;
    }
    activeWindow = this;
    return true;
  }

  bool Present(const ScanFrame& frame) override {
    {
      std::lock_guard lock(mutex_);
      incoming_.Assign(frame);
      fresh_ = true;
    }
    changed_.notify_one();
    return true;
  }

  void Poll() override {
    std::vector<InputEvent> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(events_);
    }
    for (const InputEvent& e : events) {
      switch (e.kind) {
        case InputEvent::Key: kbc::HostKey(e.code, e.extended, e.down); break;
        case InputEvent::Motion: mouse::HostMotion(e.dx, e.dy); break;
        case InputEvent::Buttons: mouse::HostButtons(e.buttons); break;
        case InputEvent::ReleaseAll: kbc::ReleaseAll(); break;
        case InputEvent::Close:
          closed_ = true;
          HostStop(0);
      }
    }
  }

  void Hold(const std::function<void()>& showLast, const std::function<bool()>& stopRequested) override {
    // Closing the window ended the program: there is nothing to keep.
    if (closed_ || !thread_.joinable()) return;
    showLast();
    std::unique_lock lock(mutex_);
    holding_ = true;
    changed_.notify_all();
    // The short wait lets a stop signal end the hold too.
    while (!dismissed_ && !stopRequested()) dismissedChanged_.wait_for(lock, std::chrono::milliseconds(50));
  }

  bool Finish() override {
    Stop();
    return true;
  }

  bool Waiting() const { return holdShown_; }

  bool ReadBack(std::vector<uint32_t>& pixels, int& width, int& height) {
    std::unique_lock lock(mutex_);
    readback_ = Readback{};
    readback_.requested = true;
    redrawRequested_ = true;
    changed_.notify_one();
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return readback_.done; })) return false;
    pixels = std::move(readback_.pixels);
    width = readback_.width;
    height = readback_.height;
    readback_ = Readback{};
    return true;
  }

 private:
  void Stop() {
    if (activeWindow == this) activeWindow = nullptr;
    if (!thread_.joinable()) return;
    // Xlib ends the process from the presentation thread itself when the X
    // connection or the window is lost; the exit then lands here, where the
    // thread cannot wait for itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }

  // ---- On the presentation thread ----------------------------------------

  void Run() {
    bool ok = Init();
    {
      std::lock_guard lock(mutex_);
      initDone_ = true;
      initOk_ = ok;
    }
    changed_.notify_all();
    if (!ok) return;
    for (;;) {
      bool newFrame = false;
      bool startHold = false;
      {
        std::unique_lock lock(mutex_);
        // The timeout keeps window events flowing while no frames come.
        changed_.wait_for(lock, std::chrono::milliseconds(8),
                          [this] { return fresh_ || quit_ || redrawRequested_ || (holding_ && !holdShown_); });
        if (quit_) break;
        startHold = holding_ && !holdShown_;
        if (fresh_) {
          std::swap(shown_, incoming_);
          fresh_ = false;
          newFrame = true;
        }
        if (redrawRequested_) {
          redrawRequested_ = false;
          newFrame = true;
        }
      }
      bool redraw = newFrame;
      if (startHold) {
        // The pointer is the user's again, and the title says what to do.
        holdShown_ = true;
        ReleaseMouse();
        SetTitle();
      }
      SDL_Event event;
      while (SDL_PollEvent(&event)) redraw |= Handle(event);
      if (redraw && shown_.width > 0) Render();
    }
    Shutdown();
  }

  bool Init() {
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Fail("SDL video: ");
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 720,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) return Fail("SDL window: ");
    SDL_SetWindowMinimumSize(window_, 320, 240);
    renderer_ = SDL_CreateRenderer(window_, -1,
                                   SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC | SDL_RENDERER_TARGETTEXTURE);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) return Fail("SDL renderer: ");
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
      targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
      vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
      maxTexture_ = std::min(info.max_texture_width ? info.max_texture_width : 4096,
                             info.max_texture_height ? info.max_texture_height : 4096);
    }
    // Without a GPU (a virtual X server, a remote display) the renderer's
    // two scaling passes run in software GL and take a whole core at 70 Hz.
    // The window surface with one nearest-neighbour pass of our own costs a
    // few per cent; its rows repeat unevenly, which a GPU's sharp scaling
    // avoids, so it is the fallback only.
    if (RendersInSoftware(info)) UseWindowSurface();
    SetTitle();
    if (renderer_ != nullptr) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      SDL_RenderPresent(renderer_);
    }
    return true;
  }

  bool RendersInSoftware(const SDL_RendererInfo& info) {
    if (info.flags & SDL_RENDERER_SOFTWARE) return true;
    if (info.name == nullptr || std::strncmp(info.name, "opengl", 6) != 0) return false;
    // The renderer made its context current on this thread.
    using GetString = const unsigned char* (*)(unsigned int);
    auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString != nullptr ? getString(0x1F01 /* GL_RENDERER */) : nullptr;
    if (name == nullptr) return false;
    std::string renderer(reinterpret_cast<const char*>(name));
    for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
      if (renderer.find(soft) != std::string::npos) return true;
    }
    return false;
  }

  // Drops the renderer for the window surface, when that surface is one we
  // can draw 32-bit pixels into; otherwise the renderer stays.
  void UseWindowSurface() {
    SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    // The X server's own image transfer, not another renderer behind the surface.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface != nullptr && surface->format->BytesPerPixel == 4) {
      vsync_ = false;
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
      SDL_UpdateWindowSurface(window_);
      return;
    }
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  }

  bool Fail(const char* what) {
    initError_ = std::string(what) + SDL_GetError();
    Shutdown();
    return false;
  }

  void Shutdown() {
    if (relative_) SDL_SetRelativeMouseMode(SDL_FALSE);
    if (source_) SDL_DestroyTexture(source_);
    if (prescaled_) SDL_DestroyTexture(prescaled_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    source_ = prescaled_ = nullptr;
    renderer_ = nullptr;
    window_ = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void SetTitle() {
    std::string title = title_;
    if (holdShown_) {
      title += " - press a key or click to close";
    } else if (!mousePresent_) {
    } else if (relative_) {
      title += " - mouse captured (Ctrl+F10 releases it)";
    } else {
      title += " - click to capture the mouse";
    }
    SDL_SetWindowTitle(window_, title.c_str());
  }

  void Queue(const InputEvent& e) {
    std::lock_guard lock(mutex_);
    // Motion between two polls adds up into one event.
    if (e.kind == InputEvent::Motion && !events_.empty() && events_.back().kind == InputEvent::Motion) {
      events_.back().dx += e.dx;
      events_.back().dy += e.dy;
      return;
    }
    events_.push_back(e);
  }

  void ReleaseMouse() {
    if (!relative_) return;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    relative_ = false;
    buttons_ = 0;
    Queue({InputEvent::Buttons});
    SetTitle();
  }

  // The user dismissed the last screen.
  void Dismiss() {
    std::lock_guard lock(mutex_);
    dismissed_ = true;
    dismissedChanged_.notify_all();
  }

  // Returns true when the picture must be drawn again.
  bool Handle(const SDL_Event& event) {
    if (holdShown_) {
      bool close = event.type == SDL_QUIT ||
                   (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
      if (close || event.type == SDL_MOUSEBUTTONDOWN || (event.type == SDL_KEYDOWN && DismissingKey(event.key))) {
        Dismiss();
        return false;
      }
    }
    switch (event.type) {
      case SDL_QUIT: Queue({InputEvent::Close}); return false;
      case SDL_WINDOWEVENT:
        switch (event.window.event) {
          case SDL_WINDOWEVENT_CLOSE: Queue({InputEvent::Close}); return false;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            // Keys released while another window had focus never come back.
            Queue({InputEvent::ReleaseAll});
            ReleaseMouse();
            return false;
          default: return true;  // resized, exposed, shown: draw again
        }
      case SDL_KEYDOWN:
      case SDL_KEYUP: HandleKey(event.key); return false;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: HandleButton(event.button); return false;
      case SDL_MOUSEMOTION:
        if (relative_) {
          InputEvent e{InputEvent::Motion};
          e.dx = event.motion.xrel;
          e.dy = event.motion.yrel;
          Queue(e);
        }
        return false;
      default: return false;
    }
  }

  // A key that closes the last screen: a new press of anything but a
  // modifier or a window hotkey (Ctrl+F5 still saves the screen).
  static bool DismissingKey(const SDL_KeyboardEvent& key) {
    if (key.repeat) return false;
    SDL_Scancode sc = key.keysym.scancode;
    if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return false;
    bool alt = (key.keysym.mod & KMOD_ALT) != 0;
    bool ctrl = (key.keysym.mod & KMOD_CTRL) != 0;
    return !((alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)) ||
             (ctrl && (sc == SDL_SCANCODE_F5 || sc == SDL_SCANCODE_F10)));
  }

  void HandleKey(const SDL_KeyboardEvent& key) {
    bool down = key.type == SDL_KEYDOWN;
    SDL_Scancode sc = key.keysym.scancode;
    uint16_t mod = key.keysym.mod;
    bool alt = (mod & KMOD_ALT) != 0;
    bool ctrl = (mod & KMOD_CTRL) != 0;
    bool hotkey = (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)) ||
                  (ctrl && (sc == SDL_SCANCODE_F5 || sc == SDL_SCANCODE_F10));
    if (hotkey || hotkeyHeld_[sc]) {
      // The release of a hotkey belongs to it too, even after its modifier.
      hotkeyHeld_[sc] = down;
      if (!down || key.repeat) return;
      if (sc == SDL_SCANCODE_F5) Screenshot();
      else if (sc == SDL_SCANCODE_F10) ReleaseMouse();
      else ToggleFullscreen();
      return;
    }
    // The keyboard controller repeats a held key itself, at the PC's
    // typematic rate; the desktop's own repeats would come on top of it.
    if (key.repeat) return;
    uint8_t code = 0;
    bool extended = false;
    if (!Set1FromScancode(sc, code, extended)) return;
    InputEvent e{InputEvent::Key};
    e.code = code;
    e.extended = extended;
    e.down = down;
    Queue(e);
  }

  void HandleButton(const SDL_MouseButtonEvent& button) {
    if (!mousePresent_) return;
    if (!relative_) {
      // The click that captures the pointer is not the program's.
      if (button.type == SDL_MOUSEBUTTONDOWN && SDL_SetRelativeMouseMode(SDL_TRUE) == 0) {
        relative_ = true;
        SetTitle();
      }
      return;
    }
    uint16_t bit = button.button == SDL_BUTTON_LEFT ? 1 : button.button == SDL_BUTTON_RIGHT ? 2
                 : button.button == SDL_BUTTON_MIDDLE ? 4 : 0;
    if (bit == 0) return;
    buttons_ = button.type == SDL_MOUSEBUTTONDOWN ? (buttons_ | bit) : (buttons_ & ~bit);
    InputEvent e{InputEvent::Buttons};
    e.buttons = buttons_;
    Queue(e);
  }

  void ToggleFullscreen() {
    bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  void Screenshot() {
    if (shown_.width == 0) return;
    std::string path;
    for (int n = 1; n < 10000; ++n) {
      char name[64];
      std::snprintf(name, sizeof name, "%s-%04d.png", title_.c_str(), n);
      if (SDL_RWops* existing = SDL_RWFromFile(name, "rb")) {
        SDL_RWclose(existing);
        continue;
      }
      path = name;
      break;
    }
    std::string error;
    if (path.empty() || !WritePalettePng(path, shown_.width, shown_.height, shown_.pixels.data(), shown_.dac, error)) {
      std::fprintf(stderr, "flyover: screenshot failed: %s\n", path.empty() ? "no free file name" : error.c_str());
      return;
    }
    std::fprintf(stderr, "flyover: screenshot saved to %s\n", path.c_str());
  }

  // The 4:3 picture in the largest 4:3 rectangle of the output, black
  // around it. Sharp scaling: whole-factor nearest-neighbour into a target
  // at least as large as the rectangle, then linear down to it, so pixels
  // stay square-edged without uneven rows at any window size.
  void Render() {
    if (renderer_ == nullptr) return RenderToSurface();
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    if (outW <= 0 || outH <= 0) return;
    const SDL_Rect dest = FourByThree(outW, outH);

    UploadFrame();
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    int kx = std::max(1, (dest.w + shown_.width - 1) / shown_.width);
    int ky = std::max(1, (dest.h + shown_.height - 1) / shown_.height);
    while (kx * shown_.width > maxTexture_ && kx > 1) --kx;
    while (ky * shown_.height > maxTexture_ && ky > 1) --ky;
    if (targets_ && (kx > 1 || ky > 1) && EnsurePrescaled(kx * shown_.width, ky * shown_.height)) {
      SDL_SetRenderTarget(renderer_, prescaled_);
      SDL_RenderCopy(renderer_, source_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      SDL_RenderCopy(renderer_, prescaled_, nullptr, &dest);
    } else {
      SDL_RenderCopy(renderer_, source_, nullptr, &dest);
    }
    ServeReadback(outW, outH);
    SDL_RenderPresent(renderer_);
    CountPresent();
  }

  // The surface path: indexed pixels through the DAC straight into the
  // window's 4:3 rectangle, nearest neighbour, a repeated row copied whole.
  void RenderToSurface() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->format->BytesPerPixel != 4) return;
    const int outW = surface->w, outH = surface->h;
    if (outW <= 0 || outH <= 0) return;
    const SDL_Rect dest = FourByThree(outW, outH);
    if (surface != lastSurface_ || outW != lastSurfaceW_ || outH != lastSurfaceH_) {
      SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));  // the borders
      lastSurface_ = surface;
      lastSurfaceW_ = outW;
      lastSurfaceH_ = outH;
      haveSurfaceColours_ = false;
    }
    if (!haveSurfaceColours_ || std::memcmp(surfaceDac_, shown_.dac, sizeof surfaceDac_) != 0) {
      for (int i = 0; i < 256; ++i) {
        auto eight = [&](int c) { uint8_t v = shown_.dac[i * 3 + c] & 63; return static_cast<uint8_t>((v << 2) | (v >> 4)); };
        surfaceColours_[i] = SDL_MapRGB(surface->format, eight(0), eight(1), eight(2));
      }
      std::memcpy(surfaceDac_, shown_.dac, sizeof surfaceDac_);
      haveSurfaceColours_ = true;
    }
    if (static_cast<int>(columnMap_.size()) != dest.w || columnSource_ != shown_.width) {
      columnMap_.resize(static_cast<size_t>(dest.w));
      for (int x = 0; x < dest.w; ++x) columnMap_[static_cast<size_t>(x)] = x * shown_.width / dest.w;
      columnSource_ = shown_.width;
    }
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    auto* base = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(dest.y) * surface->pitch + dest.x * 4;
    int previous = -1;
    for (int y = 0; y < dest.h; ++y) {
      int sy = y * shown_.height / dest.h;
      auto* row = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * surface->pitch);
      if (sy == previous) {
        std::memcpy(row, base + static_cast<size_t>(y - 1) * surface->pitch, static_cast<size_t>(dest.w) * 4);
        continue;
      }
      const uint8_t* in = shown_.pixels.data() + static_cast<size_t>(sy) * shown_.width;
      for (int x = 0; x < dest.w; ++x) row[x] = surfaceColours_[in[columnMap_[static_cast<size_t>(x)]]];
      previous = sy;
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    ServeReadback(outW, outH);
    SDL_UpdateWindowSurface(window_);
    CountPresent();
  }

  void UploadFrame() {
    if (source_ == nullptr || sourceW_ != shown_.width || sourceH_ != shown_.height) {
      if (source_) SDL_DestroyTexture(source_);
      source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, shown_.width,
                                  shown_.height);
      SDL_SetTextureScaleMode(source_, SDL_ScaleModeNearest);
      sourceW_ = shown_.width;
      sourceH_ = shown_.height;
    }
    // The colour table is rebuilt only when the DAC changed (fades).
    if (!haveColours_ || std::memcmp(coloursDac_, shown_.dac, sizeof coloursDac_) != 0) {
      BuildArgbTable(shown_.dac, colours_);
      std::memcpy(coloursDac_, shown_.dac, sizeof coloursDac_);
      haveColours_ = true;
    }
    void* data = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(source_, nullptr, &data, &pitch) != 0) return;
    for (int y = 0; y < shown_.height; ++y) {
      const uint8_t* in = shown_.pixels.data() + static_cast<size_t>(y) * shown_.width;
      auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(data) + static_cast<size_t>(y) * pitch);
      IndexedToArgb(in, static_cast<size_t>(shown_.width), colours_, out);
    }
    SDL_UnlockTexture(source_);
  }

  bool EnsurePrescaled(int w, int h) {
    if (prescaled_ && prescaledW_ == w && prescaledH_ == h) return true;
    if (prescaled_) SDL_DestroyTexture(prescaled_);
    prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (prescaled_ == nullptr) return false;
    SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
    prescaledW_ = w;
    prescaledH_ = h;
    return true;
  }

  void ServeReadback(int outW, int outH) {
    std::unique_lock lock(mutex_);
    if (!readback_.requested || readback_.done) return;
    lock.unlock();
    std::vector<uint32_t> pixels(static_cast<size_t>(outW) * outH);
    bool ok = false;
    if (renderer_ != nullptr) {
      ok = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), outW * 4) == 0;
    } else if (SDL_Surface* surface = SDL_GetWindowSurface(window_)) {
      ok = SDL_ConvertPixels(outW, outH, surface->format->format, surface->pixels, surface->pitch,
                             SDL_PIXELFORMAT_ARGB8888, pixels.data(), outW * 4) == 0;
    }
    lock.lock();
    readback_.pixels = ok ? std::move(pixels) : std::vector<uint32_t>{};
    readback_.width = ok ? outW : 0;
    readback_.height = ok ? outH : 0;
    readback_.done = true;
    changed_.notify_all();
  }

  // Says once how fast the window actually presents, measured over the
  // first two seconds of frames, next to the display's mode.
  void CountPresent() {
    auto now = Clock::now();
    // Redraws of a held last screen say nothing of the rate.
    if (holdShown_) return;
    if (presents_ == 0) firstPresent_ = now;
    ++presents_;
    if (reported_ || now - firstPresent_ < std::chrono::seconds(2)) return;
    reported_ = true;
    double seconds = std::chrono::duration<double>(now - firstPresent_).count();
    SDL_DisplayMode mode{};
    int display = SDL_GetWindowDisplayIndex(window_);
    int modeHz = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0;
    std::string rate = modeHz > 0 ? std::to_string(modeHz) + " Hz" : "rate unknown";
    std::fprintf(stderr, "flyover: window presents %.1f frames/s of %u Hz content (display %s, vsync %s)\n",
                 (presents_ - 1) / seconds, shown_.refreshHz, rate.c_str(), vsync_ ? "on" : "off");
  }

  const bool mousePresent_;
  const std::string title_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Shared under mutex_.
  bool initDone_ = false, initOk_ = false;
  std::string initError_;
  bool quit_ = false;
  bool fresh_ = false;
  bool redrawRequested_ = false;
  FrameCopy incoming_;
  std::vector<InputEvent> events_;
  Readback readback_;
  bool holding_ = false;
  bool dismissed_ = false;
  std::condition_variable dismissedChanged_;
  // Program thread only.
  bool closed_ = false;
  // Set by the presentation thread once it has seen holding_: events then
  // dismiss the screen.
  std::atomic<bool> holdShown_{false};
  // Presentation thread only.
  FrameCopy shown_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* source_ = nullptr;
  SDL_Texture* prescaled_ = nullptr;
  int sourceW_ = 0, sourceH_ = 0, prescaledW_ = 0, prescaledH_ = 0;
  bool targets_ = false, vsync_ = false;
  int maxTexture_ = 4096;
  uint32_t colours_[256] = {};
  uint8_t coloursDac_[768] = {};
  bool haveColours_ = false;
  // The window-surface path (renderer_ null).
  SDL_Surface* lastSurface_ = nullptr;
  int lastSurfaceW_ = 0, lastSurfaceH_ = 0;
  uint32_t surfaceColours_[256] = {};
  uint8_t surfaceDac_[768] = {};
  bool haveSurfaceColours_ = false;
  std::vector<int> columnMap_;
  int columnSource_ = 0;
  bool relative_ = false;
  uint16_t buttons_ = 0;
  bool hotkeyHeld_[SDL_NUM_SCANCODES] = {};
  Clock::time_point firstPresent_{};
  uint64_t presents_ = 0;
  bool reported_ = false;
};

}  // namespace

std::unique_ptr<Backend> OpenWindow(const Config& config, const std::string& title, std::string& error) {
  auto window = std::make_unique<Window>(config, title);
  if (!window->Open(error)) return nullptr;
  return window;
}

bool WindowReadback(std::vector<uint32_t>& pixels, int& width, int& height) {
  return activeWindow != nullptr && activeWindow->ReadBack(pixels, width, height);
}

bool WindowWaiting() { return activeWindow != nullptr && activeWindow->Waiting(); }

}  // namespace softpc::host
