// The headless back end: nothing is shown, so nothing is scanned out. Tests
// and FLYOVER_DISPLAY=none use it; it never fails.
#include "softpc/host/backend.h"

namespace softpc::host {
namespace {

class NoneBackend final : public Backend {
 public:
  bool Present(const ScanFrame&) override { return true; }
  bool WantsFrames() const override { return false; }
  bool Finish() override { return true; }
};

}  // namespace

std::unique_ptr<Backend> OpenNone() { return std::make_unique<NoneBackend>(); }

}  // namespace softpc::host
