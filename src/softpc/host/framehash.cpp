// The frame-hash target: one line per graphics frame, the lowercase hex
// SHA-256 of the frame's palette indices (rows from the display start) and
// then its 768 PNG palette bytes. A cheap golden record of a flight that the
// PNG capture would have written frame for frame; the browser build uses the
// same line to show that it draws the native pixels. SHA-256 is our own (the
// FIPS 180-4 compression function), so no crypto library is linked.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "softpc/host/backend.h"

namespace softpc::host {
namespace {

constexpr uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// A frame-hash file: lines go to <target>.part, renamed to the target when
// the run ends well, so a failed run leaves nothing under the final name.
class FrameHashFile final : public Backend {
 public:
  FrameHashFile(std::string target, std::FILE* file)
      : target_(std::move(target)), partial_(target_ + ".part"), file_(file) {}
  ~FrameHashFile() override { Abandon(); }

  bool Present(const ScanFrame& frame) override {
    if (!frame.planar) return true;
    std::string line = FrameHash(frame) + "\n";
    if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) return Fail(errno);
    ++frames_;
    return true;
  }

  bool Finish() override {
    if (file_ == nullptr) return false;
    bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    int err = errno;
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!flushed || !closed) return Fail(err != 0 ? err : errno);
    if (std::rename(partial_.c_str(), target_.c_str()) != 0) return Fail(errno);
    std::fprintf(stderr, "flyover: recorded %llu frame hashes to %s\n", static_cast<unsigned long long>(frames_),
                 target_.c_str());
    return true;
  }

 private:
  bool Fail(int err) {
    std::fprintf(stderr, "flyover: recording to %s failed: %s\n", target_.c_str(), std::strerror(err));
    Abandon();
    return false;
  }

  void Abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    std::remove(partial_.c_str());
  }

  std::string target_;
  std::string partial_;
  std::FILE* file_;
  uint64_t frames_ = 0;
};

}  // namespace

void Sha256::Update(const uint8_t* data, size_t size) {
  length_ += size;
  while (size > 0) {
    size_t take = std::min(size, sizeof block_ - used_);
    std::memcpy(block_ + used_, data, take);
    used_ += take;
    data += take;
    size -= take;
    if (used_ == sizeof block_) {
      Compress();
      used_ = 0;
    }
  }
}

std::string Sha256::HexDigest() {
  uint64_t bits = length_ * 8;
  static const uint8_t pad[64] = {0x80};
  size_t padBytes = used_ < 56 ? 56 - used_ : 120 - used_;
  Update(pad, padBytes);
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(tail, 8);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t word : state_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += digits[(word >> shift) & 0xF];
  }
  return hex;
}

void Sha256::Compress() {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{block_[4 * i]} << 24) | (uint32_t{block_[4 * i + 1]} << 16) |
           (uint32_t{block_[4 * i + 2]} << 8) | block_[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + RoundConstants[i] + w[i];
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

std::string FrameHash(const ScanFrame& frame) {
  Sha256 sha;
  sha.Update(frame.pixels, static_cast<size_t>(frame.width) * frame.height);
  uint8_t palette[768];
  for (int i = 0; i < 768; ++i) palette[i] = DacTo8Bit(frame.dac[i]);
  sha.Update(palette, sizeof palette);
  return sha.HexDigest();
}

std::unique_ptr<Backend> OpenFrameHashFile(const std::string& target, std::string& error) {
  std::string partial = target + ".part";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot record to " + target + ": cannot create " + partial + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FrameHashFile>(target, file);
}

}  // namespace softpc::host
