// The main loop. Each pass shows the page the previous pass rendered, sets
// the camera from the path frame of the playback time (or, in free flight,
// moves it by the held keys), renders the next page, measures itself in PIT
// counts and advances the playback clock by that time (scaled by the held
// arrow keys), then writes the credit line and an overlay onto the new page.
#include <cmath>

#include "demo/demo.h"
#include "demo/flightpath.h"
#include "demo/terrainpalette.h"
#include "input/input.h"
#include "modex/modex.h"
#include "palette/palette.h"
#include "render/render.h"

namespace demo {

const char* const CreditLine = "Skarvale - F1 help, I info, Esc quits";

int32_t FrameCounter = 0;
uint8_t Pages = 3;
uint8_t VisiblePage = 0;
uint8_t DrawPage = 1;
uint16_t PageTopRow = 0;
TimeStamp LastStamp = 0;
int32_t FrameTime = 0;
int64_t PlaybackClock = 0;
float Fps = 35.0f;
float SmoothFps = 35.0f;
bool RetraceSync = false;
bool SyncHold = false;

namespace {

constexpr uint8_t KeyEsc = 1, KeyW = 17, KeyI = 23, KeyF1 = 59;
constexpr uint8_t KeyUp = 72, KeyLeft = 75, KeyRight = 77, KeyDown = 80;
constexpr int32_t FullTurn = 1024 * 65536;
constexpr long double TwoPi = 6.283185307179586232L;

bool Held(uint8_t scanCode) { return input::KeyTable[scanCode] != 0; }

int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The mouse flies the camera in free flight and when the path leaves it
// alone (an empty path); otherwise the path frame overwrites the result
// before it is drawn.
void FreeFlightStep() {
  int16_t h = 0, v = 0;
  input::MouseReadMotion(h, v);
  input::MouseReadState();
  // Read even while paused, so that motion made during the pause is dropped.
  if (FreeFlight && Paused) return;
  long double t = FrameTime;
  render::Heading = Wrap32(static_cast<int64_t>(render::Heading) -
                           static_cast<int64_t>(std::nearbyintl(render::TurnRate * t / 195.0L)));
  render::Heading = Wrap32(static_cast<int64_t>(render::Heading) + Wrap32(static_cast<int64_t>(h) * 65536) / 2);
  if (render::Heading < 0) {
    render::Heading = Wrap32(static_cast<int64_t>(render::Heading) + FullTurn);
  } else if (render::Heading >= FullTurn) {
    render::Heading -= FullTurn;
  }
  if (input::MouseButtons & 1) render::EyeHeight = Wrap32(static_cast<int64_t>(render::EyeHeight) + 5 * 65536);
  if (input::MouseButtons & 2) render::EyeHeight = Wrap32(static_cast<int64_t>(render::EyeHeight) - 5 * 65536);
  if (render::EyeHeight < 0) render::EyeHeight = 0;
  if (render::EyeHeight > 255 * 65536) render::EyeHeight = 255 * 65536;
  long double theta = static_cast<long double>(render::Heading) / 65536 / 1024 * TwoPi;
  int32_t dx = static_cast<int32_t>(std::nearbyintl(std::cos(theta) * 256 * t / 195.0L));
  int32_t dy = static_cast<int32_t>(std::nearbyintl(std::sin(theta) * 256 * t / 195.0L));
  uint32_t moveX = static_cast<uint32_t>(v) * static_cast<uint32_t>(dx) * 50u;
  uint32_t moveY = static_cast<uint32_t>(v) * static_cast<uint32_t>(dy) * 50u;
  render::PosX = static_cast<int32_t>(static_cast<uint32_t>(render::PosX) - moveX);
  render::PosY = static_cast<int32_t>(static_cast<uint32_t>(render::PosY) - moveY);
}

}  // namespace

void MeasureFrame(TimeStamp now) {
  FrameTime = static_cast<int32_t>(now - LastStamp);
  if (FrameTime < MinFrameTime) FrameTime = MinFrameTime;
  Fps = static_cast<float>(static_cast<long double>(pc::PitInputHz) / FrameTime);
  if (static_cast<long double>(SmoothFps) * 1.5L < Fps) {
    Fps = static_cast<float>(static_cast<long double>(SmoothFps) * 1.5L);
  } else if (static_cast<long double>(SmoothFps) / 1.5L > Fps) {
    Fps = static_cast<float>(static_cast<long double>(SmoothFps) / 1.5L);
  }
  SmoothFps = Fps;

  long double hz = modex::RefreshHz;
  if (SyncHold) {
    SyncHold = false;
  } else if (RetraceSync) {
    if (hz * 0.75L > Fps) {
      RetraceSync = false;
      SyncHold = false;
    }
  } else if (Fps > hz * 1.05L) {
    RetraceSync = true;
    SyncHold = true;
  }
}

void AdvancePlaybackClock() {
  int64_t t = FrameTime;
  PlaybackClock += t;
  if (Held(KeyLeft)) PlaybackClock -= 2 * t;
  if (Held(KeyRight)) PlaybackClock += t;
  if (Held(KeyDown)) PlaybackClock -= 5 * t;
  if (Held(KeyUp)) PlaybackClock += 3 * t;
  if (PlaybackClock < 0) PlaybackClock = 0;
}

bool RunFramePass() {
  if (Held(KeyW)) {
    CyclePalette();
    LastStamp = input::ReadTimeStamp();
  }
  VisiblePage = static_cast<uint8_t>(FrameCounter % Pages);
  DrawPage = static_cast<uint8_t>((FrameCounter + 1) % Pages);
  FreeFlightStep();
  modex::SetDisplayStart(0, static_cast<uint16_t>(VisiblePage * modex::ScreenLines));
  if (FrameCounter == 1) {
    palette::FadeInPalette(*TerrainPalettes[1], 32);
    LastStamp = input::ReadTimeStamp();
  }
  if (Pages == 2 || RetraceSync) modex::WaitRetrace();
  if (FreeFlight) {
    FlyByKeys();
  } else {
    ApplyPathFrame(PlaybackClock);
  }
  render::RenderTerrain(DrawPage);

  TimeStamp now = input::ReadTimeStamp();
  MeasureFrame(now);
  if (!FreeFlight) AdvancePlaybackClock();
  FrameTime = static_cast<int32_t>(static_cast<uint32_t>(FrameTime) >> 8);
  PageTopRow = static_cast<uint16_t>(DrawPage * modex::ScreenLines);
  LastStamp = now;

  for (auto& rows : render::SkyRows[DrawPage]) rows = 0;
  vgafont::DrawText(CreditLine, 3, PageTopRow, TextColour, OverlayFont.Glyphs);
  if (Held(KeyF1)) {
    DrawHelpPage(PageTopRow, TextColour);
  } else if (Held(KeyI)) {
    DrawInfoPanel(PageTopRow, TextColour, VisiblePage, Fps);
  }
  if (FreeFlight && Paused) DrawPausedLabel(PageTopRow, TextColour);
  ++FrameCounter;

  // A free flight has no end of its own: it runs until Esc.
  bool flying = FreeFlight ? !Held(KeyEsc) : !Held(KeyEsc) && !PathEnded(PlaybackClock);
  if (flying) return true;
  return VisiblePage != 0;
}

void RunFrameLoop() {
  LastStamp = input::ReadTimeStamp();
  while (RunFramePass()) {
  }
}

}  // namespace demo
