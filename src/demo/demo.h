// The program: its start-up, main sequence and shutdown (sequence.cpp), the
// frame loop (frameloop.cpp), the overlays (overlays.cpp) and the closing
// transition (closing.cpp). flightpath.h and terrainpalette.h hold the
// flight path store and the three terrain palettes.
#pragma once

#include <cstdint>

#include "xms/xms.h"

namespace demo {

// The two extended-memory blocks of the run.
extern XmsHandle TerrainHandle;
extern XmsHandle FlightHandle;

// Runs the whole program: module start-up, the sequence, shutdown. Never
// returns; every end goes through the run-time's stop.
[[noreturn]] void RunProgram();

// Allocates, locks and reports one block; stops the program on failure.
void AllocateXmsStore(uint16_t sizeKb, int32_t bytesShown, XmsHandle& handle, uint32_t& base);
// The common end: banner, releases, text colours back, exit code 0.
[[noreturn]] void ShutdownSequence();

}  // namespace demo
