// The run-time library's pieces that are the same on every PC, written once
// here (src/pc/rtl/) and compiled into each PC: the exit chain and the
// run-time error line, the checked file operations, the heap's arena and
// its figures, numbers as text and the random generator, and the text
// screen's teletype. What differs from one PC to the other (how a file is
// opened and read, where a character goes besides the screen, how the
// process ends) each PC gives in its own rtl/ (the end of this header).
// Only the PCs and their tests include this; the system modules see rtl.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl::shared {

// ---- Run-time errors ---------------------------------------------------------

// Code addresses of the run-time's checks, as "Runtime error N at SSSS:OOOO"
// shows them: the same on every PC, so reports compare across them.
constexpr uint32_t OpenSite = 0x00010024;
constexpr uint32_t SizeSite = 0x00010057;
constexpr uint32_t ReadSite = 0x0001008B;
constexpr uint32_t CloseSite = 0x000100C2;
constexpr uint32_t HeapOverflowSite = 0x000100F0;
constexpr uint32_t InvalidPointerSite = 0x000100F8;
constexpr uint32_t RunErrorSite = 0x00010100;

// "Runtime error N at SSSS:OOOO." for ExitCode and ErrorAddr.
std::string RuntimeErrorLine();
// RunError at a given code address: the run-time's own operations say
// where in the run-time they failed.
[[noreturn]] void RunErrorAt(int code, uint32_t where);

// ---- Heap --------------------------------------------------------------------

// A first-fit heap over one block of memory, its free list kept in address
// order inside the free memory itself, in 8-byte units, so that the total
// free space and the largest free block mean what they meant on the
// original machine. A new or reused block starts with its first 8 bytes
// cleared (where the free list kept its link).
class Arena {
 public:
  static constexpr uint32_t Granule = 8;
  // The arena takes `bytes` (rounded down to whole units) at `start`.
  void Reset(uint8_t* start, uint32_t bytes);
  // A block of at least `bytes` (0 counts as 1), or nullptr.
  void* Take(uint32_t bytes);
  // Gives a block back; false when it is not one this arena handed out
  // with that size (outside the arena, misaligned, or overlapping a free
  // block), and then nothing changes.
  bool Give(void* block, uint32_t bytes);
  uint32_t Total() const;    // free bytes
  uint32_t Largest() const;  // largest free block in bytes

 private:
  // At the start of each free block, one unit: its size and the offset of
  // the next free block (None at the end), so that a unit holds it on any
  // machine.
  struct Free {
    uint32_t bytes;
    uint32_t next;
  };
  static_assert(sizeof(Free) == Granule);
  static constexpr uint32_t None = 0xFFFFFFFF;
  Free* At(uint32_t offset) const { return reinterpret_cast<Free*>(start_ + offset); }
  uint8_t* start_ = nullptr;
  uint32_t size_ = 0;
  uint32_t free_ = None;
};

// The heap behind GetMem, FreeMem, MemAvail and MaxAvail: `bytes` at
// `start`, all free. HeapError is cleared.
void StartHeap(uint8_t* start, uint32_t bytes);

// ---- Text screen -----------------------------------------------------------------

// What a PC wants to know of the teletype's work besides the text memory
// (the software PC's standard-output mirror); every call has a do-nothing
// default.
class TeletypeObserver {
 public:
  virtual ~TeletypeObserver() = default;
  // `ch` was stored with `attr` in `row`.
  virtual void Printed(int row, char ch, uint8_t attr) {
    (void)row, (void)ch, (void)attr;
  }
  // The line in `row` ended (a line feed, or the 80th character).
  virtual void LineEnded(int row) { (void)row; }
  // A backspace moved the cursor back (or stayed at column 0).
  virtual void BackedUp(uint8_t attr) { (void)attr; }
  // The screen scrolled up one row.
  virtual void Scrolled() {}
};

// One character onto the 80 x 25 text screen at the BIOS cursor (0040:0050)
// as the BIOS teletype puts it: CR to column 0, LF a row down, BS a column
// back, BEL nothing, any other character stored with `attr`; the screen
// scrolls at the bottom. The cursor in the BIOS data area follows.
void Teletype(char ch, uint8_t attr, TeletypeObserver& observer);
// The whole screen blank (spaces in attribute 7), the cursor home.
void ClearTextScreen();

// ---- Given by each PC ------------------------------------------------------------

// The process ends with `code` once the exit chain has run (Halt).
[[noreturn]] void EndProgram(uint8_t code);

// File primitives under the checked operations of rtl.h; each answers 0 or
// a DOS I/O error number. OpenFile opens `path` for reading and refuses
// what is not a file (a directory, a device) with AccessDenied; FileLength
// gives the size in bytes; ReadFile reads up to `count` bytes and says how
// many it got (0 at the end of the file); CloseFile closes the handle.
int OpenFile(std::string_view path, int& handle);
int FileLength(int handle, uint32_t& size);
int ReadFile(int handle, void* buffer, uint32_t count, uint32_t& got);
void CloseFile(int handle);
// The 4000 bytes of the text screen (segment B800h), character and
// attribute per cell.
uint8_t* TextScreen();

}  // namespace rtl::shared
