#include "trace.h"

#include <cstdarg>
#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vizi::emu {

#if defined(_WIN32)

// FILE_APPEND_DATA without FILE_WRITE_DATA: every WriteFile goes to the end
// of the file as it is at that moment, whoever else appends. FILE_READ_DATA
// is there for the lock below.
Trace::Handle Trace::open_append(const std::string& path) {
    const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? kNone : reinterpret_cast<Handle>(h);
}

void Trace::close_handle(Handle handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

// One WriteFile a line, under an exclusive lock of one byte far beyond any
// data, which every process tracing into the file takes: where appending is
// done as "find the end, then write there" (wine), two writers could
// otherwise land on the same end. A lock that cannot be taken leaves the
// append as it is.
void Trace::append(Handle handle, const std::string& bytes) {
    const HANDLE h = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED lock{};
    lock.Offset = 0xFFFFFFFFu;
    lock.OffsetHigh = 0x7FFFFFFEu;
    const bool locked = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock) != 0;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (locked) {
        UnlockFileEx(h, 0, 1, 0, &lock);
    }
}

#else

Trace::Handle Trace::open_append(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? kNone : fd;
}

void Trace::close_handle(Handle handle) {
    ::close(static_cast<int>(handle));
}

// One write() of a whole line; a regular file takes it whole (a line is
// far shorter than anything a write to a file is cut at).
void Trace::append(Handle handle, const std::string& bytes) {
    ssize_t n;
    do {
        n = ::write(static_cast<int>(handle), bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
}

#endif

bool Trace::open(const std::string& path) {
    Handle next = kNone;
    if (!path.empty()) {
        next = open_append(path);
        if (next == kNone) {
            return false;
        }
    }
    std::lock_guard lock(mutex_);
    if (file_ != kNone) {
        close_handle(file_);
    }
    file_ = next;
    on_ = next != kNone;
    return true;
}

void Trace::close() {
    std::lock_guard lock(mutex_);
    on_ = false;
    if (file_ != kNone) {
        close_handle(file_);
        file_ = kNone;
    }
}

void Trace::line(const std::string& text) {
    std::string bytes;
    bytes.reserve(text.size() + 1);
    bytes += text;
    bytes += '\n';
    std::lock_guard lock(mutex_);
    if (file_ != kNone) {
        append(file_, bytes);
    }
}

std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    // vsnprintf returns the untruncated length; a 600-character result is cut to the 511 that fit.
    return std::string(buffer, static_cast<std::size_t>(n) < sizeof buffer
                                   ? static_cast<std::size_t>(n)
                                   : sizeof buffer - 1);
}

}  // namespace vizi::emu
