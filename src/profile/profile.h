// The build profile: the handful of constants that make flyover200 and
// flyover400 different programs. Every module compiles once; the executable
// links exactly one of profile200 or profile400, which defines these values.
#pragma once
#include <cstdint>

namespace profile {

extern const char* const ProgramName;      // "flyover200" or "flyover400"
extern const uint16_t ScreenLines;         // lines passed to the mode set
extern const uint16_t DepthSteps;          // ray samples per screen column
extern const uint16_t StepGrowth;          // samples between two growths of the ray step
extern const uint16_t VertExag;            // vertical scale of the projection
extern const int32_t BankFactor;           // horizon tilt factor applied to TurnRate
extern const int32_t DropFactor;           // drop factor of the closing transition
extern const uint8_t StartDetailLevel;     // DetailLevel at start

}  // namespace profile
