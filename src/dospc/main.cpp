// FLYOV200.EXE and FLYOV400.EXE: on DOS the run-time has set the machine up
// (src/dospc) before this runs; the program is the same as on Linux.
#include "demo/demo.h"

extern "C" int main(int, char**) { demo::RunProgram(); }
