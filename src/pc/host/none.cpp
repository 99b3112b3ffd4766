// Placeholder back end: shows nothing.
#include "pc/devices.h"
namespace pc::host {
void Start(const Config&, const std::vector<std::string>&) {}
void Present(const ScanFrame&) {}
void Poll() {}
void Finish() {}
}  // namespace pc::host
