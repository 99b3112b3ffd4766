// The program: its start-up, main sequence and shutdown (sequence.cpp), the
// frame loop (frameloop.cpp), free flight (freeflight.cpp), the overlays
// (overlays.cpp) and the closing transition (closing.cpp). flightpath.h and
// terrainpalette.h hold the flight path store and the three terrain palettes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "input/input.h"
#include "vgafont/vgafont.h"
#include "xms/xms.h"

namespace demo {

// ---- Program sequence -------------------------------------------------------

// The two extended-memory blocks of the run.
extern XmsHandle TerrainHandle;
extern XmsHandle FlightHandle;

// Starts the modules in their order and runs the whole program. Never
// returns; every end goes through the run-time's stop.
[[noreturn]] void RunProgram();
// Module start-up, in the fixed order the rest of the program relies on.
void StartModules();
// Allocates, locks and reports one block; stops the program on failure.
void AllocateXmsStore(uint16_t sizeKb, int32_t bytesShown, XmsHandle& handle, uint32_t& base);
// The common end: banner, releases, text colours back, exit code 0.
[[noreturn]] void ShutdownSequence();
// "3.0", "3.95", "3.1", "10.0": the driver version as the report shows it.
std::string XmsVersionText(uint8_t major, uint8_t minor);
// "Maximum number of frames: ..." for a flight block of `capacity` records.
std::string CapacityLine(int32_t capacity);

// ---- Frame loop ---------------------------------------------------------------

constexpr int32_t MinFrameTime = 100;
constexpr uint8_t TextColour = 100;
// Drawn at the top of every frame; at most 38 characters fit.
extern const char* const CreditLine;

extern int32_t FrameCounter;
extern uint8_t Pages;
extern uint8_t VisiblePage;
extern uint8_t DrawPage;
extern uint16_t PageTopRow;
extern TimeStamp LastStamp;
extern int32_t FrameTime;
// Playback time in PIT counts. Wider than the 32 bits it once had, so that
// a path longer than about 30 minutes plays to its end instead of wrapping.
extern int64_t PlaybackClock;
extern float Fps;
extern float SmoothFps;
extern bool RetraceSync;
extern bool SyncHold;

// Runs passes until Esc or the end of the path, leaving after a pass that
// showed page 0 (page 1 then holds the newest picture).
void RunFrameLoop();
// One pass of the loop; returns false when the loop is to end.
bool RunFramePass();
// Steps 10 to 12 of a pass: FrameTime from the stamps (at least 100 counts),
// Fps limited to 1.5 times the previous value either way, and the decision
// whether to pace the loop to the retrace.
void MeasureFrame(TimeStamp now);
// The playback clock advanced by FrameTime, scaled by the held arrow keys;
// never below 0.
void AdvancePlaybackClock();

// ---- Free flight ---------------------------------------------------------------

// Free flight: the keys of the help page and the mouse fly the camera, the
// path only gives the start. Set from FLYOVER_FLIGHT=free in the program's
// environment before the camera is placed; false plays the path.
extern bool FreeFlight;
// P toggles it; while set nothing moves the camera.
extern bool Paused;
// Speeds of the camera, Fixed16 per free-flight time unit (195 x 256 PIT
// counts): cells along the heading and to its right, height units upward.
extern int32_t ForwardSpeed;
extern int32_t StrafeSpeed;
extern int32_t ClimbSpeed;

// Free-flight time unit in FrameTime units (PIT counts / 256), the one the
// mouse step uses too.
constexpr int32_t FlightTimeUnit = 195;
// Top speeds: cells forward or backward (about 60 a second), cells sideways,
// height units up or down; TurnRate at full turn (about 42 degrees a second).
constexpr int32_t CruiseSpeed = 5 * 65536 / 2;
constexpr int32_t MaxStrafeSpeed = CruiseSpeed / 2;
constexpr int32_t MaxClimbSpeed = 3 * 65536;
constexpr int32_t MaxTurnRate = 5 * 65536;
// Change per time unit: cruising speed in 24 units (a second), the others
// in 12.
constexpr int32_t ForwardAccel = CruiseSpeed / 24;
constexpr int32_t StrafeAccel = MaxStrafeSpeed / 12;
constexpr int32_t ClimbAccel = MaxClimbSpeed / 12;
constexpr int32_t TurnAccel = MaxTurnRate / 12;
// The eye stays this many height units above the cell under it, and above
// the ground ahead less a steady climb to it (freeflight.cpp), and at most
// at the top of the height range unless the ground there asks for more.
constexpr int32_t GroundClearance = 8;
constexpr int32_t MaxEyeHeight = 255 * 65536;
// A longer pass (the machine stalled) moves the camera only this far, so
// that it never leaps across the map.
constexpr int32_t MaxStepTime = 6 * FlightTimeUnit;

// Start-up, after the camera's start values: the camera takes the path's
// first record (the start values stay when the path is empty), at rest and
// level, not paused.
void StartFreeFlight();
// In place of the path frame in each pass of a free flight: P (pause), 1/2/3
// (detail), then, unless paused, the speeds of the held keys and the move
// they make in FrameTime. A camera that moved or turned in this pass (by the
// keys or the mouse) wraps into the map and keeps its clearance above the
// ground under it and the ground it looks and moves toward.
void FlyByKeys();
// "Paused" at the bottom right of the page whose first line is `top`.
void DrawPausedLabel(uint16_t top, uint8_t colour);

// ---- Overlays -----------------------------------------------------------------

extern vgafont::BitmapFont OverlayFont;
extern int32_t MinH;
extern int32_t MaxH;

void DrawHelpPage(uint16_t top, uint8_t colour);
void DrawInfoPanel(uint16_t top, uint8_t colour, uint8_t shownPage, float fps);
// The panel's eighteen lines as drawn: column, row offset, text.
struct PanelLine {
  uint16_t column;
  uint16_t rowOffset;
  std::string text;
};
std::vector<PanelLine> InfoPanelLines(uint8_t shownPage, float fps);

// ---- Closing transition ---------------------------------------------------------

// The flash and the drop of the last picture; 88 retraces.
void ClosingTransition();
// Lines the picture has moved down at drop step d (before the cut).
int32_t DropOffsetAt(int32_t d);

}  // namespace demo
