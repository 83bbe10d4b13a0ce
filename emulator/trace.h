// trace.h - the driver call trace (setting trace=PATH): one line per call.
#ifndef VIZI_EMU_TRACE_H
#define VIZI_EMU_TRACE_H

#include <atomic>
#include <cstdio>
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
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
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
