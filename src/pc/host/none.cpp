// The headless back end: frames are scanned out and dropped. Tests and
// FLYOVER_DISPLAY=none use it; it never fails.
#include "pc/host/backend.h"

namespace pc::host {
namespace {

class NoneBackend final : public Backend {
 public:
  bool Present(const ScanFrame&) override { return true; }
  bool Finish() override { return true; }
};

}  // namespace

std::unique_ptr<Backend> OpenNone() { return std::make_unique<NoneBackend>(); }

}  // namespace pc::host
