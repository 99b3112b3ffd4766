// The pictures the pattern demo shows, as formulas both the demo and its test
// use: four pages, each with its own pattern, and a palette whose first
// sixteen entries the demo fades in eight steps.
#pragma once

#include <array>
#include <cstdint>

namespace screen_patterns {

constexpr int Pages = 4;
constexpr int FadeSteps = 8;
// Frames the demo shows in graphics: one per page, then one per fade step.
constexpr int Frames = Pages + FadeSteps;

// Colour of pixel (x, y) of page p in a 320 x 200 layout.
constexpr uint8_t PagePixel(int page, int x, int y) {
  switch (page) {
    case 0: return static_cast<uint8_t>(1 + x / 20);                           // 16 vertical bars
    case 1: return static_cast<uint8_t>(17 + y / 25);                          // 8 horizontal bars
    case 2: return static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 33 : 34);      // 8 x 8 checkerboard
    default:                                                                   // single pixels: frame and diagonal
      if (x == 0 || y == 0 || x == 319 || y == 199) return 40;
      return static_cast<uint8_t>(x == y ? 41 : (x % 4) + 44);
  }
}

// The 6-bit DAC value of entry i at full brightness.
constexpr std::array<uint8_t, 3> FullColour(int i) {
  return {static_cast<uint8_t>((i * 5) & 63), static_cast<uint8_t>((i * 11 + 7) & 63),
          static_cast<uint8_t>(63 - (i & 63))};
}

// Entry i after fade step s (1..FadeSteps): entries 1-16 go dark step by
// step, the rest stay.
constexpr std::array<uint8_t, 3> FadedColour(int i, int step) {
  auto c = FullColour(i);
  if (i < 1 || i > 16) return c;
  for (auto& v : c) v = static_cast<uint8_t>(v * (FadeSteps - step) / FadeSteps);
  return c;
}

}  // namespace screen_patterns
