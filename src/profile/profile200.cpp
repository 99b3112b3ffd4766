// The 320 x 200 profile: three pages to flip, 160 samples per column.
#include "profile/profile.h"

namespace profile {
const char* const ProgramName = "flyover200";
const uint16_t ScreenLines = 200;
const uint16_t DepthSteps = 160;
const uint16_t StepGrowth = 32;
const uint16_t VertExag = 16383;
const int32_t BankFactor = 200;
const int32_t DropFactor = 200;
const uint8_t StartDetailLevel = 2;
}  // namespace profile
