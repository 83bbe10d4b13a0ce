// One of several processes tracing into one file (trace_processes_test):
//   emulator_trace_writer PATH ID COUNT
// traces DrvOpen, then COUNT pairs of a DrvBoardSelect(ID) and a
// DrvLoadProgram of a long name that holds ID (no board is opened, so both
// fail at once, a load with a line of its reason, and only trace lines
// remain). Exit 0 when the trace
// could be opened.
#include <cstdlib>
#include <string>

#include "zadador/emulator.h"
#include "zadador/vizi32.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    const int id = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    if (vizi_emu_configure((std::string("trace=") + argv[1]).c_str()) != 0) {
        return 1;
    }
    DrvOpen();
    const std::string name = "writer-" + std::to_string(id) + "-" + std::string(300, 'x');
    for (int i = 0; i < count; ++i) {
        DrvBoardSelect(id);
        DrvLoadProgram(name.c_str());
    }
    vizi_emu_configure("trace=");
    return 0;
}
