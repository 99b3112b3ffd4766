// The 320 x 400 profile: two pages to flip, 360 samples per column.
#include "profile/profile.h"

namespace profile {
const char* const ProgramName = "flyover400";
const uint16_t ScreenLines = 400;
const uint16_t DepthSteps = 360;
const uint16_t StepGrowth = 64;
const uint16_t VertExag = 32766;
const int32_t BankFactor = 400;
const int32_t DropFactor = 400;
const uint8_t StartDetailLevel = 1;
}  // namespace profile
