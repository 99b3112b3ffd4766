// Free flight: the keys of the help page fly the camera instead of the
// path, beside the mouse step of the frame loop. Speeds ease toward what the
// held keys ask for and the camera moves by them in the measured frame
// time, all in integers, so a scripted flight is the same on every machine.
// The path gives only the start; the playback clock stays where it is.
#include "demo/demo.h"
#include "demo/flightpath.h"
#include "input/input.h"
#include "modex/modex.h"
#include "profile/profile.h"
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
int32_t LastPosX = 0, LastPosY = 0, LastEyeHeight = 0, LastHeading = 0;
bool PauseKeyWasHeld = false;

void Remember() {
  LastPosX = render::PosX;
  LastPosY = render::PosY;
  LastEyeHeight = render::EyeHeight;
  LastHeading = render::Heading;
}

// `now` - `last` (Fixed16 cells), the shorter way round the map's edge.
int32_t Moved(int32_t now, int32_t last) {
  constexpr uint32_t HalfMap = 512 * 65536;
  const uint32_t moved = static_cast<uint32_t>(now) - static_cast<uint32_t>(last);
  return static_cast<int32_t>((moved + HalfMap) & static_cast<uint32_t>(MapMask)) - static_cast<int32_t>(HalfMap);
}

// How much closer to the eye the ground ahead may be for each cell of its
// distance (Fixed16 height units). The renderer draws ground d cells ahead
// and h above the eye VertExag / (d + 1) * h / 256 rows above the horizon:
// with h below d * 16384 / VertExag that stays under 64 rows in both
// programs, so the picture keeps sky above the ground (the horizon lies
// near row 104) and flying at a hill climbs at that slope.
int32_t ClimbPerCell() { return (int32_t{1} << 30) / profile::VertExag; }

// Integer square root (the largest r with r * r <= n).
uint32_t SquareRoot(uint64_t n) {
  uint64_t root = 0;
  for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
    if (n >= root + bit) {
      n -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
  }
  return static_cast<uint32_t>(root);
}

// `eye` (Fixed16) raised so that it clears the ground along the line from
// the camera by `stepX`, `stepY` (Fixed16, one cell long): GroundClearance
// above each cell, less ClimbPerCell for each cell of the way there. A hill
// ahead is so met by a steady climb that starts in time, never by the eye
// going into it. The walk ends where even the highest ground could not ask
// for more, at once for an eye high above everything.
int32_t ClearAlong(int32_t stepX, int32_t stepY, int32_t eye) {
  const int32_t climbPerCell = ClimbPerCell();
  constexpr int32_t Highest = (255 + GroundClearance) * 65536;
  int32_t x = render::PosX, y = render::PosY;
  for (int32_t allowance = climbPerCell; Highest - allowance > eye; allowance += climbPerCell) {
    x = Add32(x, stepX);
    y = Add32(y, stepY);
    int32_t ground = terrain::ReadTerrainCell(x >> 16, y >> 16) & 0xFF;
    int32_t needed = (ground + GroundClearance) * 65536 - allowance;
    if (needed > eye) eye = needed;
  }
  return eye;
}

// `eye` raised to clear the ground the camera is about to see and to reach:
// the cell under it, the line along the heading, and the line of this
// pass's move (`movedX`, `movedY`) when that leaves the heading (backward,
// sideways).
int32_t ClearOfTheGround(int32_t eye, int32_t movedX, int32_t movedY) {
  int32_t ground = terrain::ReadTerrainCell(render::PosX >> 16, render::PosY >> 16) & 0xFF;
  if (eye < (ground + GroundClearance) * 65536) eye = (ground + GroundClearance) * 65536;
  const render::CosSin& dir = render::CosSinTable[(static_cast<uint32_t>(render::Heading) >> 16) & 1023u];
  eye = ClearAlong(2 * dir.Cos, 2 * dir.Sin, eye);
  // A move along the heading (within some 4 degrees) or none: the line
  // above holds it.
  const int64_t across = static_cast<int64_t>(movedX) * dir.Sin - static_cast<int64_t>(movedY) * dir.Cos;
  const int64_t along = static_cast<int64_t>(movedX) * dir.Cos + static_cast<int64_t>(movedY) * dir.Sin;
  if (along >= 0 && 16 * (across < 0 ? -across : across) <= along) return eye;
  const uint32_t length = SquareRoot(static_cast<uint64_t>(static_cast<int64_t>(movedX) * movedX +
                                                           static_cast<int64_t>(movedY) * movedY));
  if (length == 0) return eye;
  return ClearAlong(static_cast<int32_t>(static_cast<int64_t>(movedX) * 65536 / length),
                    static_cast<int32_t>(static_cast<int64_t>(movedY) * 65536 / length), eye);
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

  // At rest the camera stays exactly where the path put it; once it moves
  // or turns, it is kept in the map and clear of the ground.
  if (render::PosX == LastPosX && render::PosY == LastPosY && render::EyeHeight == LastEyeHeight &&
      render::Heading == LastHeading) {
    return;
  }
  const int32_t movedX = Moved(render::PosX, LastPosX);
  const int32_t movedY = Moved(render::PosY, LastPosY);
  render::PosX &= MapMask;
  render::PosY &= MapMask;
  if (render::EyeHeight > MaxEyeHeight) render::EyeHeight = MaxEyeHeight;
  render::EyeHeight = ClearOfTheGround(render::EyeHeight, movedX, movedY);
  Remember();
}

void DrawPausedLabel(uint16_t top, uint8_t colour) {
  // Bottom right, clear of the panel's lines and the credit line.
  vgafont::DrawText("Paused", 66, static_cast<uint16_t>(top + modex::ScreenLines - 16), colour, OverlayFont.Glyphs);
}

}  // namespace demo
