/*
 * Runs a program under test in a process of its own, with its directory, standard streams,
 * signals, limits, user and environment set, and collects how it ended. The constructor forks: the
 * parent only keeps the pid, while the child prepares itself and becomes the program through
 * execv. wait and the destructor share the pid, the status and a flag that keeps the process from
 * being reaped twice. Beside it stand a forked writer of endless audio for a pipe and small
 * helpers for statuses and folder listings.
 */
#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace zt::test {

Child::Child(const std::string& program, const Launch& launch) {
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ != 0) {
        return;
    }
    // The child comes first to the directory, so a relative program path is resolved from there.
    // Failures leave through _exit, which skips the test runner's exit handlers and buffers copied
    // by fork.
    if (chdir(launch.dir.c_str()) != 0) {
        _exit(127);
    }
    const int in = launch.stdin_fd >= 0 ? launch.stdin_fd : open("/dev/null", O_RDONLY);
    const int out = launch.stdout_fd >= 0 ? launch.stdout_fd
                                          : open((launch.dir + "/.stdout").c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = launch.stderr_fd >= 0 ? launch.stderr_fd
                                          : open((launch.dir + "/.stderr").c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Only after the dup2 calls may the originals go. An inherited write end of the program's own
    // stdin pipe would keep it from ever seeing end of input.
    for (int fd = 3; fd < 256; ++fd) {
        close(fd);
    }
    // The test runner may ignore signals; the program starts as a shell
    // would start it.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        signal(sig, SIG_DFL);
    }
    if (launch.file_limit > 0) {
        const rlimit limit{static_cast<rlim_t>(launch.file_limit),
                           static_cast<rlim_t>(launch.file_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The user is changed last, since without root the groups can no longer be changed.
    if (launch.user > 0 &&
        (setgroups(0, nullptr) != 0 || setgid(launch.user) != 0 || setuid(launch.user) != 0)) {
        _exit(126);
    }
    unsetenv("ZADADOR_REGISTRY");
    unsetenv("ZADADOR_EMU");
    setenv("XDG_CACHE_HOME", (launch.dir + "/.cache").c_str(), 1);
    // The caller's variables come last, so they override the defaults above.
    for (const auto& [k, v] : launch.env) {
        setenv(k.c_str(), v.c_str(), 1);
    }
    std::vector<std::string> copy = launch.args;
    std::string self = program;
    // argv points into self and copy, which must not change before execv; it returns only on
    // failure.
    std::vector<char*> argv = {self.data()};
    for (auto& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

// Returns the raw wait status, and the stored one on later calls. It polls every 5 ms; at the
// deadline the test is marked failed and the program killed, so the status then usually shows
// signal 9.
int Child::wait(int timeout_ms) {
    if (reaped_) {
        return status_;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        const pid_t got = waitpid(pid_, &status_, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms";
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
    return status_;
}

std::string describe_status(int wstatus) {
    if (WIFEXITED(wstatus)) {
        return "exit " + std::to_string(WEXITSTATUS(wstatus));
    }
    if (WIFSIGNALED(wstatus)) {
        return "signal " + std::to_string(WTERMSIG(wstatus));
    }
    return "status " + std::to_string(wstatus);
}

pid_t endless_wav(int fd, int other_end, int rate) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    // With the reader's end still open here, the writer would never get SIGPIPE when the reader
    // goes.
    close(other_end);
    signal(SIGPIPE, SIG_DFL);
    const auto le = [](std::string& s, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            s += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    std::string h = "RIFF";
    le(h, 0xffffffffu, 4);
    h += "WAVEfmt ";
    le(h, 16, 4);
    le(h, 1, 2);  // PCM
    le(h, 1, 2);  // mono
    le(h, static_cast<std::uint32_t>(rate), 4);
    le(h, static_cast<std::uint32_t>(rate * 2), 4);
    le(h, 2, 2);
    le(h, 16, 2);
    h += "data";
    le(h, 0xffffffffu, 4);
    std::string block;
    // One second holds exactly 1000 cycles, so repeated blocks join without a jump.
    for (int i = 0; i < rate; ++i) {
        const double x = 0.5 * std::sin(2.0 * 3.141592653589793 * 1000.0 * i / rate);
        le(block, static_cast<std::uint32_t>(static_cast<std::int16_t>(std::lround(x * 32767))), 2);
    }
    if (write(fd, h.data(), h.size()) != static_cast<ssize_t>(h.size())) {
        _exit(1);
    }
    for (;;) {
        std::size_t done = 0;
        // A pipe may take only part of a block, so the rest is offered again.
        while (done < block.size()) {
            const ssize_t n = write(fd, block.data() + done, block.size() - done);
            if (n <= 0) {
                _exit(0);
            }
            done += static_cast<std::size_t>(n);
        }
    }
}

std::vector<std::string> entries_starting(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list; otherwise names come in directory order,
    // unsorted.
    if (dir == nullptr) {
        return out;
    }
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name.rfind(prefix, 0) == 0) {
            out.push_back(name);
        }
    }
    closedir(dir);
    return out;
}

}  // namespace zt::test
