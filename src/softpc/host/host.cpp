// The screen back end the machine uses (which one is the platform's choice:
// host/native.cpp, host/web.cpp) and the calls the machine makes into it.
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "softpc/host/backend.h"

namespace softpc::host {
namespace {

struct Host {
  std::unique_ptr<Backend> backend;
  bool failed = false;
  bool waitAtEnd = false;
  FrameObserver observer;
  FlightPositionSource flight = nullptr;
};

Host& H() {
  static Host host;
  return host;
}

}  // namespace

void StopForOutput(const std::string& message) {
  std::fprintf(stderr, "flyover: %s\n", message.c_str());
  H().failed = true;
  HostStop(HostIoErrorExit);
}

std::string ProgramBaseName(const std::vector<std::string>& args) {
  std::string name = args.empty() || args[0].empty() ? "flyover" : args[0];
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  return name.empty() ? "flyover" : name;
}

void Start(const Config& config, const std::vector<std::string>& args) {
  Finish();
  Host& h = H();
  h.failed = false;
  h.waitAtEnd = config.waitAtEnd;
  h.backend = OpenBackend(config, args);
}

void Present(const ScanFrame& frame) {
  Host& h = H();
  if (h.observer) h.observer(frame);
  if (!h.backend || h.failed) return;
  if (!h.backend->Present(frame)) {
    h.failed = true;
    HostStop(HostIoErrorExit);
  }
}

bool WantsFrames() {
  Host& h = H();
  return h.observer || (h.backend && !h.failed && h.backend->WantsFrames());
}

void Poll() {
  Host& h = H();
  if (h.backend && !h.failed) h.backend->Poll();
}

void HoldLastScreen(bool (*stopRequested)()) {
  Host& h = H();
  if (!h.backend || h.failed || !h.waitAtEnd) return;
  // What was written since the last retrace (the end of a fade, the last
  // line of a report) is on the screen that stays.
  h.backend->Hold([] { vga::ScanOut(clock::RetraceIndex(clock::Now())); }, stopRequested);
}

void Finish() {
  Host& h = H();
  if (!h.backend) return;
  // Taken out first: a stop during Finish must not finish it again.
  std::unique_ptr<Backend> backend = std::move(h.backend);
  if (!backend->Finish()) h.failed = true;
}

bool OutputFailed() { return H().failed; }

void ObserveFrames(FrameObserver observer) { H().observer = std::move(observer); }

FlightPosition CurrentFlightPosition() { return H().flight ? H().flight() : FlightPosition{}; }

}  // namespace softpc::host

namespace softpc {

void SetFlightPositionSource(FlightPositionSource source) { host::H().flight = source; }

}  // namespace softpc
