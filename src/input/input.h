// Input and timing: the time base read from the interval timer and the BIOS
// tick count, the keyboard state table kept by our own keyboard interrupt
// handler, and the mouse through the INT 33h driver. Timer and keyboard link
// exit procedures that put the machine back as they found it; the mouse
// installs nothing.
#pragma once

#include <cstdint>

#include "pc/pc.h"

// Differences of two stamps, modulo 2^32, count PIT input clocks
// (pc::PitInputHz, 1193182 per second).
using TimeStamp = uint32_t;

namespace input {

// ---- Time base ------------------------------------------------------------

// Start-up: links TimerExit into the exit chain, then sets channel 0 to
// mode 2 with reload 65536.
void TimerInit();
// Exit procedure: restores the chain head, then channel 0 to mode 3.
void TimerExit();
// The BIOS tick word (high half) and NOT the latched channel-0 count (low
// half). Called on the main line with interrupts enabled.
TimeStamp ReadTimeStamp();

// ---- Keyboard -------------------------------------------------------------

// Entry n is true while the key with make code n is held. Written only by
// KeyboardHandler, at any moment; the main line reads single entries.
extern volatile bool KeyTable[128];
// True: every key also goes to the previous handler (the BIOS buffer fills,
// Ctrl+Break works). False: keys are swallowed here. True at start and exit;
// read by KeyboardHandler.
extern volatile bool KeyChain;
// Vector 09h as KeyboardInit found it; KeyboardHandler chains to it.
extern volatile pc::FarPtr OldInt09;

// Start-up: links KeyboardExit, turns chaining on, saves vector 09h and
// installs KeyboardHandler there, then clears KeyTable.
void KeyboardInit();
// Exit procedure: restores the chain head, turns chaining on, puts OldInt09
// back into vector 09h.
void KeyboardExit();
// The vector 09h handler: one byte from port 60h per interrupt.
void KeyboardHandler();

// ---- Mouse ----------------------------------------------------------------

extern bool MousePresent;           // the last MouseReset found a driver
extern uint16_t MouseButtons;       // bit 0 left, 1 right, 2 middle
extern uint16_t MouseX;             // driver's horizontal position / 2
extern uint16_t MouseY;             // driver's vertical position
extern uint16_t MouseButtonCount;   // as the last MouseReset reported

// Start-up: no driver assumed until MouseReset finds one.
void MouseInit();
// INT 33h 00h: finds the driver and resets it (cursor hidden).
void MouseReset();
// INT 33h 03h when a driver is present; zeros otherwise.
void MouseReadState();
// INT 33h 0Bh when a driver is present: mickeys since the previous call,
// positive right and down; zeros otherwise.
void MouseReadMotion(int16_t& horizontal, int16_t& vertical);

}  // namespace input
