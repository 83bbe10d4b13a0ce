// child_process.h - the zadador program started for a test with the
// descriptors, limits and environment the test chooses, waited for or
// signalled while it runs; and an endless sound on a pipe.
#ifndef ZADADOR_TESTS_TOOLS_CHILD_PROCESS_H
#define ZADADOR_TESTS_TOOLS_CHILD_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zt::test {

struct Launch {
    std::string dir;                    // working folder; stderr goes to dir/.stderr
    std::vector<std::string> args;      // after the program's name
    Env env;                            // applied after the board variables are removed
    int stdin_fd = -1;                  // -1: /dev/null
    int stdout_fd = -1;                 // -1: dir/.stdout
    int stderr_fd = -1;                 // -1: dir/.stderr
    unsigned long long file_limit = 0;  // RLIMIT_FSIZE in bytes, 0: none
    unsigned user = 0;                  // > 0: run as this user and group id (needs root)
};

// A started program. The destructor ends (SIGKILL) and reaps one still
// running.
class Child {
  public:
    Child(const std::string& program, const Launch& launch);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The raw wait status; waits at most timeout_ms, then kills the child
    // and fails the test.
    int wait(int timeout_ms = 60000);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// "exit N" or "signal N", for messages.
std::string describe_status(int wstatus);

// A process that writes a WAV stream with a streaming writer's unknown
// sizes (0xFFFFFFFF) and then a 1 kHz tone for ever into fd, until the
// reader goes away. other_end (the pipe's read end) is closed in the
// writer. Returns its id; the caller closes its own copy of fd and reaps
// the writer.
pid_t endless_wav(int fd, int other_end, int rate);

// The names in folder that start with prefix.
std::vector<std::string> entries_starting(const std::string& folder, const std::string& prefix);

}  // namespace zt::test

#endif
