// The flight path store: the prestored flight, one FlightFrame per path
// frame, copied from its file into an extended-memory block at start-up and
// looked up by playback clock every frame. It maps clock values to records;
// how fast the clock runs is the frame loop's business.
#pragma once

#include <cstdint>

#include "flatmem/flatmem.h"

namespace demo {

// One path frame as it stands in the file and in the store: six Fixed16
// values, little-endian, no gaps.
struct FlightFrame {
  int32_t PosX;
  int32_t PosY;
  int32_t Heading;
  int32_t EyeHeight;
  int32_t TurnRate;
  int32_t HorizonDelta;  // Horizon minus 1.0
};
static_assert(sizeof(FlightFrame) == 24, "a flight path record is 24 bytes on disk and in the store");

// Playback clock counts (PIT input clocks) of one path frame: 70 per second.
constexpr int32_t PathFrameTicks = 17045;

// Address of the locked flight block; set by the program sequence.
extern LinearAddr FlightBase;
// Records the flight block holds (block bytes div 24); set by the sequence.
extern int32_t FlightCapacity;
// Records loaded, 0..FlightCapacity; fixed after LoadFlightPath.
extern int32_t FrameCount;
// Record chosen by the last ApplyPathFrame.
extern int32_t PathFrame;

// Start-up: finds filesearch::DataFileName, reports and copies its whole
// records (at most FlightCapacity) to FlightBase. A name not found prints
// "Prestored flight path not found (NAME)." and stops with exit code 1; an
// I/O failure on the found file is a run-time error.
void LoadFlightPath();
// Once per frame: puts record clock div PathFrameTicks, clamped to the
// loaded records, into the camera. With no records the camera is left alone.
// The clock is wider than 32 bits so that paths longer than about 30 minutes
// of playback play to their end.
void ApplyPathFrame(int64_t clock);
// True once clock div PathFrameTicks lies past the last record.
bool PathEnded(int64_t clock);

}  // namespace demo
