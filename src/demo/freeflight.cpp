// Free flight: the keys of the help page fly the camera instead of the
// path, beside the mouse step of the frame loop. Speeds ease toward what the
// held keys ask for and the camera moves by them in the measured frame
// time, all in integers, so a scripted flight is the same on every machine.
// The path gives only the start; the playback clock stays where it is.
#include "demo/demo.h"
#include "demo/flightpath.h"
#include "input/input.h"
#include "modex/modex.h"
#include "render/render.h"
#include "terrain/terrain.h"

namespace demo {

bool FreeFlight = false;
bool Paused = false;
int32_t ForwardSpeed = 0;
int32_t StrafeSpeed = 0;
int32_t ClimbSpeed = 0;

namespace {

// Entries of the key table. Page Up and Page Down come E0h-prefixed and
// share their entries with keypad 9 and 3, which then climb and descend too.
constexpr uint8_t KeyDigit1 = 0x02, KeyDigit2 = 0x03, KeyDigit3 = 0x04, KeyP = 0x19;
constexpr uint8_t KeyComma = 0x33, KeyPeriod = 0x34, KeySpace = 0x39;
constexpr uint8_t KeyUp = 0x48, KeyPageUp = 0x49, KeyKpMinus = 0x4A, KeyLeft = 0x4B, KeyKp5 = 0x4C;
constexpr uint8_t KeyRight = 0x4D, KeyKpPlus = 0x4E, KeyDown = 0x50, KeyPageDown = 0x51;
constexpr int32_t MapMask = 1024 * 65536 - 1;

bool Held(uint8_t scanCode) { return input::KeyTable[scanCode] != 0; }

// +1, -1 or 0: which of two opposite keys asks for motion (both: none).
int32_t Direction(bool plus, bool minus) { return (plus ? 1 : 0) - (minus ? 1 : 0); }

// `speed` moved toward `target` by at most `step`.
int32_t Approach(int32_t speed, int32_t target, int32_t step) {
  if (speed < target) return target - speed > step ? speed + step : target;
  if (speed > target) return speed - target > step ? speed - step : target;
  return speed;
}

// `rate` (Fixed16 per time unit) over `time` FrameTime units, truncated
// toward zero so that opposite motions of the same length cancel exactly.
int32_t Over(int64_t rate, int32_t time) { return static_cast<int32_t>(rate * time / FlightTimeUnit); }

// Fixed16 sums wrap at 32 bits, whatever a path's record holds.
int32_t Add32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The camera as the last free pass left it, to tell whether it moved since.
int32_t LastPosX = 0, LastPosY = 0, LastEyeHeight = 0;
bool PauseKeyWasHeld = false;

void Remember() {
  LastPosX = render::PosX;
  LastPosY = render::PosY;
  LastEyeHeight = render::EyeHeight;
}

void Move(int32_t time) {
  if (Held(KeyKp5) || Held(KeySpace)) {
    ForwardSpeed = StrafeSpeed = ClimbSpeed = render::TurnRate = 0;
    return;
  }
  ForwardSpeed = Approach(ForwardSpeed, CruiseSpeed * Direction(Held(KeyUp), Held(KeyDown)), Over(ForwardAccel, time));
  StrafeSpeed =
      Approach(StrafeSpeed, MaxStrafeSpeed * Direction(Held(KeyPeriod), Held(KeyComma)), Over(StrafeAccel, time));
  int32_t climb = Direction(Held(KeyKpPlus) || Held(KeyPageUp), Held(KeyKpMinus) || Held(KeyPageDown));
  ClimbSpeed = Approach(ClimbSpeed, MaxClimbSpeed * climb, Over(ClimbAccel, time));
  // A positive TurnRate turns toward smaller angles, to the left on screen,
  // and raises the left end of the horizon: the bank of a left turn. The
  // mouse step of the next pass turns the heading by it.
  render::TurnRate =
      Approach(render::TurnRate, MaxTurnRate * Direction(Held(KeyLeft), Held(KeyRight)), Over(TurnAccel, time));

  // Along the heading (cos, sin) and to its right (-sin, cos), both scaled
  // by 32768 in the renderer's table.
  const render::CosSin& dir = render::CosSinTable[(static_cast<uint32_t>(render::Heading) >> 16) & 1023u];
  int64_t alongX = static_cast<int64_t>(ForwardSpeed) * dir.Cos - static_cast<int64_t>(StrafeSpeed) * dir.Sin;
  int64_t alongY = static_cast<int64_t>(ForwardSpeed) * dir.Sin + static_cast<int64_t>(StrafeSpeed) * dir.Cos;
  render::PosX = Add32(render::PosX, Over(alongX / 32768, time));
  render::PosY = Add32(render::PosY, Over(alongY / 32768, time));
  render::EyeHeight = Add32(render::EyeHeight, Over(ClimbSpeed, time));
}

}  // namespace

void StartFreeFlight() {
  ApplyPathFrame(0);
  render::TurnRate = 0;
  ForwardSpeed = StrafeSpeed = ClimbSpeed = 0;
  Paused = false;
  PauseKeyWasHeld = false;
  Remember();
}

void FlyByKeys() {
  bool pauseKey = Held(KeyP);
  if (pauseKey && !PauseKeyWasHeld) Paused = !Paused;
  PauseKeyWasHeld = pauseKey;
  if (Held(KeyDigit1)) render::DetailLevel = 4;
  if (Held(KeyDigit2)) render::DetailLevel = 2;
  if (Held(KeyDigit3)) render::DetailLevel = 1;

  if (!Paused) Move(FrameTime < MaxStepTime ? FrameTime : MaxStepTime);

  // At rest the camera stays exactly where the path put it; once it moves,
  // it is kept in the map and above the ground.
  if (render::PosX == LastPosX && render::PosY == LastPosY && render::EyeHeight == LastEyeHeight) return;
  render::PosX &= MapMask;
  render::PosY &= MapMask;
  if (render::EyeHeight > MaxEyeHeight) render::EyeHeight = MaxEyeHeight;
  int32_t ground = terrain::ReadTerrainCell(render::PosX >> 16, render::PosY >> 16) & 0xFF;
  int32_t lowest = (ground + GroundClearance) * 65536;
  if (render::EyeHeight < lowest) render::EyeHeight = lowest;
  Remember();
}

void DrawPausedLabel(uint16_t top, uint8_t colour) {
  // Bottom right, clear of the panel's lines and the credit line.
  vgafont::DrawText("Paused", 66, static_cast<uint16_t>(top + modex::ScreenLines - 16), colour, OverlayFont.Glyphs);
}

}  // namespace demo
