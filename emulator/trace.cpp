/*
 * Appends lines to a file that can be swapped or closed while other threads write. mutex_ guards
 * file_, and on_ mirrors whether a file is open so that on() needs no lock.
 */
#include "trace.h"

#include <cstdarg>

namespace vizi::emu {

bool Trace::open(const std::string& path) {
    std::FILE* next = nullptr;
    if (!path.empty()) {
        // Opened before the old file is touched, so a failure leaves the running trace intact.
        next = std::fopen(path.c_str(), "a");
        if (next == nullptr) {
            return false;
        }
    }
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = next;
    on_ = next != nullptr;
    return true;
}

void Trace::close() {
    std::lock_guard lock(mutex_);
    on_ = false;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

void Trace::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fputs(text.c_str(), file_);
        std::fputc('\n', file_);
        std::fflush(file_);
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
