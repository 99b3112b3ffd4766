// flyover200 and flyover400: read the host settings, power on the software
// PC and run the program. "--help" or "--version" alone prints how to use it.
#include <cstdio>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/flightpath.h"
#include "softpc/machine.h"
#include "profile/profile.h"

namespace {

void PrintUsage() {
  std::printf(
      "Usage: %s [FLIGHTPATH] [/SYSFONTS] [/VGA] [/CPU] [/S3]\n"
      "\n"
      "Flies a prestored path over a voxel landscape (320x%u).\n"
      "\n"
      "Data files, looked up in the current directory, beside the program file and in\n"
      "the installed data directory: the flight path (default Flight1.Vox),\n"
      "landtop.bm (heights), landgnd.bm (colours), landgnd.pal (palette, optional)\n"
      "and roman-2.fnt (font).\n"
      "\n"
      "Keys while flying:\n"
      "  Up / Right      play the path 4x / 2x faster     Left / Down  backwards 1x / 4x\n"
      "  W               cross-fade to the next palette   Esc          end the flight\n"
      "  F1              key help                         I            information panel\n"
      "Held keys repeat as on a PC keyboard (the desktop's own repeats are dropped). The\n"
      "flight path sets the camera: the mouse is read every frame, and the next path\n"
      "frame replaces what it moved.\n"
      "\n"
      "Free flight (FLYOVER_FLIGHT=free) starts at the path's first frame, at rest, and\n"
      "runs until Esc:\n"
      "  Up / Down       fly forward / backward           Left / Right turn (the horizon banks)\n"
      "  , / .           strafe left / right              P            pause and resume\n"
      "  Num + / Num -   climb / descend (also Page Up / Page Down)\n"
      "  Num 5 or Space  stop                             1 / 2 / 3    low / medium / high detail\n"
      "  W, F1, I, Esc   as above\n"
      "The mouse turns (sideways) and flies along the heading (forward and back); its left\n"
      "and right buttons climb and descend.\n"
      "\n"
      "Window hotkeys: Alt+Enter fullscreen, Ctrl+F5 screenshot, Ctrl+F10 release the mouse.\n"
      "\n%s",
      profile::ProgramName, profile::ScreenLines, softpc::HostSettingsHelp().c_str());
}

// For the progress line of a recording: the record being shown and the
// path's length, in seconds of playback.
softpc::FlightPosition FlightNow() {
  // A free flight plays no path: the line shows only the time recorded.
  if (demo::FreeFlight) return {};
  constexpr double SecondsPerRecord = static_cast<double>(demo::PathFrameTicks) / pc::PitInputHz;
  return {demo::PathFrame * SecondsPerRecord, demo::FrameCount * SecondsPerRecord};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (argc == 2 && (args[1] == "--help" || args[1] == "--version")) {
    if (args[1] == "--version") std::printf("%s 1.0\n\n", profile::ProgramName);
    PrintUsage();
    return 0;
  }
  softpc::SetFlightPositionSource(FlightNow);
  softpc::Boot(softpc::ReadConfig(), args);
  demo::RunProgram();
}
