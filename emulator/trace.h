// trace.h - the driver call trace (setting trace=PATH): one line per call.
// The file is opened for appending only, and each line reaches it in one
// write (POSIX O_APPEND; Windows FILE_APPEND_DATA and one WriteFile under a
// lock that every tracing process takes), so that several processes tracing
// into one file give whole lines, never one cut into another or lost.
#ifndef VIZI_EMU_TRACE_H
#define VIZI_EMU_TRACE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vizi::emu {

class Trace {
  public:
    Trace() = default;
    ~Trace() { close(); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // Appends to path from now on; an empty path stops tracing. False when
    // the file cannot be opened; the trace running before then goes on.
    bool open(const std::string& path);
    void close();

    bool on() const { return on_.load(std::memory_order_relaxed); }

    // Writes one line (a newline is added).
    void line(const std::string& text);

  private:
    using Handle = std::intptr_t;  // a file descriptor, or a Windows HANDLE
    static constexpr Handle kNone = -1;
    static Handle open_append(const std::string& path);
    static void close_handle(Handle handle);
    static void append(Handle handle, const std::string& bytes);

    std::mutex mutex_;
    Handle file_ = kNone;
    std::atomic<bool> on_{false};
};

// printf into a std::string.
std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace vizi::emu

#endif
