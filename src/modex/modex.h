// Unchained 256-colour modes, 320 pixels wide: the mode set for one of
// eleven line counts, pages in planar memory, the plane mask, the display
// start, the vertical retrace wait and the way back to text mode. Everything
// goes through the VGA's registers and the A000h window.
#pragma once

#include <cstdint>

namespace modex {

// DisplayState: written only by this module.
extern uint8_t LogicalWidth;   // CRTC offset register, words per line
extern uint16_t LineStride;    // bytes per line in each plane
extern uint16_t ScreenLines;   // pixel rows of the current mode
extern uint16_t PageBytes;     // bytes per page in each plane
extern uint8_t PageCount;      // whole pages in 256 KB
extern uint8_t RefreshHz;      // 70 or 60

// Start-up: LogicalWidth 40, ScreenLines 0; touches no hardware.
void ModexInit();
// Sets the mode for `lines` rows; an unknown count prints
// "Mode not supported: 320x<lines>x256." in text mode and stops (exit 1).
void SetPlanarMode(uint16_t lines, uint8_t width);
void UnchainMode13h(uint8_t width);
void Apply480LineTiming(uint8_t width);
void SetMaxScanLine(uint8_t value);
void ClearVideoMemory();
void SetPlaneMask(uint8_t mask);
// CRTC start := y * LineStride + x, with interrupts off around the writes.
void SetDisplayStart(uint16_t x, uint16_t y);
void ClearPage(uint16_t page);
void FillPage(uint16_t page, uint8_t colour);
// Returns at the start of the next vertical retrace.
void WaitRetrace();
uint8_t BiosVideoMode();
void SetTextMode();

}  // namespace modex
