// The XMS driver model: version 3.0 with a high memory area, blocks sized in
// KB inside the extended-memory reservation (at 110000h and above, with a
// guard gap between blocks), 16-bit handles, lock counts, and the error codes
// of the XMS numbering. Reached through INT 2Fh 4300h/4310h and a far call.
#include <algorithm>
#include <vector>

#include "softpc/devices.h"

namespace softpc {

// Called with usable true over a new block's bytes, and with false over the same bytes when the
// block is freed or reset.
void MapLinear(uint32_t address, uint32_t bytes, bool usable);

namespace {

// Fail puts these in BL with AX 0; NotImplemented answers any AH that the switch in Driver lacks.
enum XmsError : uint8_t {
  NotImplemented = 0x80,
  OutOfMemory = 0xA0,
  OutOfHandles = 0xA1,
  InvalidHandle = 0xA2,
  NotLocked = 0xAA,
  IsLocked = 0xAB,
  LockOverflow = 0xAC,
};

constexpr uint32_t FirstAddress = 0x110000;
// This gap follows each block: a first 4 KB block at 110000h puts the next at 110000h + 1000h +
// 10000h = 121000h.
constexpr uint32_t GuardBytes = 0x10000;
// Handles run 0100h, 0108h, ... 01F8h; with all 32 in use, allocation fails with OutOfHandles.
constexpr int HandleCount = 32;
constexpr uint16_t DriverRevision = 0x0395;

struct Block {
  bool used = false;
  uint32_t address = 0;
  uint32_t sizeKb = 0;
  uint8_t locks = 0;
};

std::vector<Block> blocks(HandleCount);

uint16_t HandleOf(int index) { return static_cast<uint16_t>(0x0100 + index * 8); }
Block* Find(uint16_t handle) {
  // 0108h gives slot 1; 0104h, 00F8h, 0200h (slot 32) or a free slot's handle give nullptr.
  if (handle < 0x0100 || (handle - 0x0100) % 8 != 0) return nullptr;
  size_t index = (handle - 0x0100) / 8;
  if (index >= blocks.size() || !blocks[index].used) return nullptr;
  return &blocks[index];
}

uint32_t UsedKb() {
  uint32_t kb = 0;
  for (auto& b : blocks) {
    if (b.used) kb += b.sizeKb;
  }
  return kb;
}

// Counts only the KB handed out, not the guard gaps, and floors at 0.
uint32_t FreeKb() {
  uint32_t total = ActiveConfig().xmsFreeKb;
  uint32_t used = UsedKb();
  return used >= total ? 0 : total - used;
}

// Linear addresses are never reused within a run, so a stale pointer into a
// freed block faults instead of reaching a new one.
uint32_t nextAddress = FirstAddress;

void Fail(Registers& r, uint8_t code) {
  r.ax = 0;
  r.set_bl(code);
}

void Driver(Registers& r) {
  switch (r.ah()) {
    case 0x00:
      r.ax = 0x0300;
      r.bx = DriverRevision;
      r.dx = 1;
      break;
    case 0x08: {
      // Clamped to fit 16 bits; AX (largest block) and DX (total) get the same value.
      uint32_t free = std::min<uint32_t>(FreeKb(), 0xFFFF);
      r.ax = static_cast<uint16_t>(free);
      r.dx = static_cast<uint16_t>(free);
      r.set_bl(free == 0 ? OutOfMemory : 0);
      break;
    }
    case 0x09: {
      // A 0 KB request passes this check and takes a handle, moving nextAddress by the guard
      // alone.
      if (r.dx > FreeKb()) return Fail(r, OutOfMemory);
      auto it = std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return !b.used; });
      if (it == blocks.end()) return Fail(r, OutOfHandles);
      it->used = true;
      it->sizeKb = r.dx;
      it->locks = 0;
      it->address = nextAddress;
      nextAddress += it->sizeKb * 1024u + GuardBytes;
      MapLinear(it->address, it->sizeKb * 1024u, true);
      r.ax = 1;
      r.dx = HandleOf(static_cast<int>(it - blocks.begin()));
      break;
    }
    case 0x0A: {
      Block* b = Find(r.dx);
      if (b == nullptr) return Fail(r, InvalidHandle);
      if (b->locks > 0) return Fail(r, IsLocked);
      MapLinear(b->address, b->sizeKb * 1024u, false);
      *b = Block{};
      r.ax = 1;
      break;
    }
    case 0x0C: {
      Block* b = Find(r.dx);
      if (b == nullptr) return Fail(r, InvalidHandle);
      // locks is a byte, so the cap keeps a 256th lock from wrapping the count to 0.
      if (b->locks == 255) return Fail(r, LockOverflow);
      ++b->locks;
      r.ax = 1;
      r.dx = static_cast<uint16_t>(b->address >> 16);
      r.bx = static_cast<uint16_t>(b->address);
      break;
    }
    case 0x0D: {
      Block* b = Find(r.dx);
      if (b == nullptr) return Fail(r, InvalidHandle);
      if (b->locks == 0) return Fail(r, NotLocked);
      --b->locks;
      r.ax = 1;
      break;
    }
    case 0x0E: {
      Block* b = Find(r.dx);
      if (b == nullptr) return Fail(r, InvalidHandle);
      int freeHandles = static_cast<int>(std::count_if(blocks.begin(), blocks.end(), [](const Block& x) { return !x.used; }));
      r.ax = 1;
      r.set_bh(b->locks);
      r.set_bl(static_cast<uint8_t>(freeHandles));
      r.dx = static_cast<uint16_t>(b->sizeKb);
      break;
    }
    default:
      Fail(r, NotImplemented);
      break;
  }
}

}  // namespace

// Unmaps each used block and restarts at FirstAddress, so addresses are unique only within a run.
void ResetExtendedMemory() {
  for (auto& b : blocks) {
    if (b.used) MapLinear(b.address, b.sizeKb * 1024u, false);
    b = Block{};
  }
  nextAddress = FirstAddress;
}

// Does nothing when the configuration has no XMS; 4300h sets AL to 80h, 4310h returns the driver's
// far entry in ES:BX, and other AX values change nothing.
void XmsMultiplex(Registers& r) {
  if (!ActiveConfig().xmsPresent) return;
  if (r.ax == 0x4300) {
    r.set_al(0x80);
  } else if (r.ax == 0x4310) {
    FarPtr entry = PlaceDriver(Driver);
    r.es = SegmentOf(entry);
    r.bx = OffsetOf(entry);
  }
}

}  // namespace softpc
