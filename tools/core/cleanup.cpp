#include "cleanup.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>

#include "errors.h"

namespace zt::cleanup {
namespace {

// The paths a signal removes live in plain arrays, so that the handler only
// reads memory and calls async-signal-safe functions. A slot is taken by
// writing its path first and marking it used last; the handler reads only
// used slots.
constexpr int kSlots = 64;
constexpr std::size_t kPathBytes = 4096;
char g_paths[kSlots][kPathBytes];
bool g_folder[kSlots];
long g_order[kSlots];
std::atomic<bool> g_used[kSlots];
long g_next_order = 0;
std::mutex g_slots_mutex;  // between threads that remember; never taken by the handler

char g_note[kPathBytes];
std::atomic<bool> g_has_note{false};

std::atomic<int> g_deferring{0};
std::atomic<int> g_pending{0};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void remove_remembered() {
    // Newest first: a folder's entries were remembered after the folder.
    for (;;) {
        int newest = -1;
        for (int i = 0; i < kSlots; ++i) {
            if (g_used[i].load() && (newest < 0 || g_order[i] > g_order[newest])) {
                newest = i;
            }
        }
        if (newest < 0) {
            return;
        }
        if (g_folder[newest]) {
            rmdir(g_paths[newest]);
        } else {
            unlink(g_paths[newest]);
        }
        g_used[newest].store(false);
    }
}

[[noreturn]] void end_by(int sig) {
    remove_remembered();
    if (sig != SIGPIPE && g_has_note.load()) {
        (void)!write(STDERR_FILENO, g_note, std::strlen(g_note));
    }
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);
}

extern "C" void on_signal(int sig) {
    if (g_deferring.load() > 0) {
        int none = 0;
        g_pending.compare_exchange_strong(none, sig);
        return;
    }
    end_by(sig);
}

// "zadador-PID-" followed by six characters of mkstemp: the process id, or
// 0 for any other name.
long owner_of(std::string_view name) {
    constexpr std::string_view prefix = "zadador-";
    if (name.substr(0, prefix.size()) != prefix) {
        return 0;
    }
    name.remove_prefix(prefix.size());
    long pid = 0;
    std::size_t i = 0;
    for (; i < name.size() && i < 10 && name[i] >= '0' && name[i] <= '9'; ++i) {
        pid = pid * 10 + (name[i] - '0');
    }
    if (i == 0 || i >= name.size() || name[i] != '-' || name.size() - i - 1 != 6) {
        return 0;
    }
    return pid;
}

// Calls remove(path, st) for the entries of folder that a dead process of
// this user owns; skip_dot selects the names that start with '.'.
template <class Remove>
void sweep(const std::string& folder, bool dotted, Remove&& remove) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const long self = static_cast<long>(getpid());
    while (const dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (dotted != (!name.empty() && name.front() == '.')) {
            continue;
        }
        if (dotted) {
            name.remove_prefix(1);
        }
        const long pid = owner_of(name);
        if (pid <= 0 || pid == self || process_alive(pid)) {
            continue;
        }
        const std::string path = folder + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid()) {
            continue;
        }
        remove(path, st);
    }
    closedir(dir);
}

}  // namespace

void install() {
    // A file size limit then fails the write (EFBIG), which the program
    // reports, instead of ending it with the output half-written.
    signal(SIGXFSZ, SIG_IGN);
    for (const int sig : kSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (const int other : kSignals) {
            sigaddset(&action.sa_mask, other);
        }
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }
}

int remember(const std::string& path, bool folder) {
    if (path.size() >= kPathBytes) {
        throw ToolError(path.substr(0, 64) + "...: name too long to be cleaned up");
    }
    const std::lock_guard<std::mutex> lock(g_slots_mutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i].load()) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            g_folder[i] = folder;
            g_order[i] = g_next_order++;
            g_used[i].store(true);
            return i;
        }
    }
    throw ToolError("too many temporary files at once (" + std::to_string(kSlots) + ")");
}

void forget(int handle) {
    if (handle >= 0 && handle < kSlots) {
        g_used[handle].store(false);
    }
}

Deferred::Deferred() {
    g_deferring.fetch_add(1);
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kSignals) {
        sigaddset(&set, sig);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Deferred::~Deferred() {
    if (g_deferring.fetch_sub(1) != 1) {
        return;
    }
    // A signal held for this thread is delivered on unblocking and ends the
    // process in the handler; one taken by another thread meanwhile waits
    // in g_pending.
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kSignals) {
        sigaddset(&set, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (const int sig = g_pending.exchange(0); sig != 0) {
        end_by(sig);
    }
}

void set_interrupt_note(const std::string& line) {
    g_has_note.store(false);
    if (line.empty()) {
        return;
    }
    const std::size_t n = std::min(line.size(), kPathBytes - 2);
    std::memcpy(g_note, line.data(), n);
    g_note[n] = '\n';
    g_note[n + 1] = '\0';
    g_has_note.store(true);
}

std::string owned_prefix() {
    return "zadador-" + std::to_string(static_cast<long>(getpid())) + "-";
}

std::string temp_folder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

bool process_alive(long pid) {
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void remove_stale_private(const std::string& folder) {
    sweep(folder, false, [](const std::string& path, const struct stat& st) {
        std::error_code ec;
        if (S_ISDIR(st.st_mode)) {
            // remove_all removes links, never what they point to.
            std::filesystem::remove_all(path, ec);
        } else if (S_ISREG(st.st_mode)) {
            std::filesystem::remove(path, ec);
        }
    });
}

void remove_stale_staged(const std::string& folder) {
    static std::set<std::string> swept;
    if (!swept.insert(folder).second) {
        return;
    }
    sweep(folder, true, [](const std::string& path, const struct stat& st) {
        if (S_ISREG(st.st_mode)) {
            unlink(path.c_str());
        }
    });
}

}  // namespace zt::cleanup
