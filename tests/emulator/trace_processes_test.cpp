// Several processes tracing into one file at once: every line arrives
// whole, none is lost (each line is one append). Each writer traces its
// DrvOpen and kPairs times a board selection and a refused load (the
// board program's reason line, then the call's). Runs natively and, in the
// Windows builds, under wine, where the trace is written with
// FILE_APPEND_DATA.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// More than the 16 boards the driver has, so ids 0 to 15 trace a selection that succeeds and ids
// 16 to 23 one that is refused.
constexpr int kProcesses = 24;
constexpr int kPairs = 40;

// emulator_trace_writer, built beside this test program.
std::string writer_program() {
#if defined(_WIN32)
    char self[MAX_PATH];
    // The returned length, not a terminator, bounds the string built from the buffer.
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, n);
    // With no separator in the path, find_last_of gives npos, and npos + 1 wraps to 0: the prefix
    // is then empty and the bare program name is left.
    return path.substr(0, path.find_last_of("\\/") + 1) + "emulator_trace_writer.exe";
#else
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the path is cut to n; a failure (-1) becomes an
    // empty path.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(0, path.find_last_of('/') + 1) + "emulator_trace_writer";
#endif
}

// The writers, started together; each one's exit code (-1: not started or
// killed).
std::vector<int> run_writers(const std::string& trace) {
    const std::string program = writer_program();
    std::vector<int> codes;
#if defined(_WIN32)
    std::vector<PROCESS_INFORMATION> started;
    for (int id = 0; id < kProcesses; ++id) {
        // The quotes keep a path with spaces as one argument. The string is built anew for each
        // process because CreateProcessA takes a writable command line.
        std::string line = "\"" + program + "\" \"" + trace + "\" " + std::to_string(id) + " " +
                           std::to_string(kPairs);
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &si, &pi)) {
            started.push_back(pi);
        } else {
            // Recorded at once, before any wait, so the codes do not stand in the order of the
            // ids.
            codes.push_back(-1);
        }
    }
    // Waiting begins only after the last start; a wait inside the loop above would run the writers
    // one by one and nothing would contend for the file.
    for (const auto& pi : started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        codes.push_back(static_cast<int>(code));
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
#else
    std::vector<pid_t> started;
    for (int id = 0; id < kProcesses; ++id) {
        std::string args[] = {program, trace, std::to_string(id), std::to_string(kPairs)};
        // argv only points into args, which must therefore live until posix_spawn has returned;
        // the null ends the list.
        char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
            started.push_back(pid);
        } else {
            codes.push_back(-1);
        }
    }
    for (const pid_t pid : started) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A writer ended by a signal has no exit status of its own and counts as -1.
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
#endif
    return codes;
}

class TraceProcesses : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("zadador-trace-" + std::to_string(
#if defined(_WIN32)
                                                                  GetCurrentProcessId()
#else
                                                                  getpid()
#endif
                                                                      ));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

TEST_F(TraceProcesses, EveryLineArrivesWhole) {
    const std::string trace = (dir / "trace.txt").string();
    // run_writers has waited for the writers it started, so the trace is complete when it is read
    // below.
    for (const int code : run_writers(trace)) {
        ASSERT_EQ(code, 0);
    }
    std::map<std::string, int> seen;
    // Binary, so that a stray carriage return stays in the line and makes it differ from the
    // expected text.
    std::ifstream in(trace, std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        ++seen[line];
    }
    std::map<std::string, int> expected;
    expected["open = 0"] = kProcesses;
    for (int id = 0; id < kProcesses; ++id) {
        // The emulated driver has boards 0 to 15.
        expected["select " + std::to_string(id) + (id < 16 ? " = 0" : " = 1")] = kPairs;
        // Must match the name built in trace_writer.cpp character for character. Each refused load
        // gives two lines, the reason and the call.
        const std::string name = "writer-" + std::to_string(id) + "-" + std::string(300, 'x');
        expected["# load failed: cannot open " + name] = kPairs;
        expected["load \"" + name + "\" = 1"] = kPairs;
    }
    // 24 * (1 + 3 * 40) = 2904 lines.
    EXPECT_EQ(lines, kProcesses * (1 + 3 * kPairs));
    // This pass finds damaged lines and wrong counts; a text that never arrived is not in seen, so
    // the second pass looks for it.
    for (const auto& [text, count] : seen) {
        const auto it = expected.find(text);
        if (it == expected.end()) {
            ADD_FAILURE() << "a line cut or mixed: " << text.substr(0, 120);
        } else {
            EXPECT_EQ(count, it->second) << text.substr(0, 40);
        }
    }
    for (const auto& [text, count] : expected) {
        EXPECT_TRUE(seen.count(text)) << "missing: " << text.substr(0, 40);
    }
}

}  // namespace
