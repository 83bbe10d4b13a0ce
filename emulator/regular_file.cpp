// regular_file.cpp - see regular_file.h.
#include "regular_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vizi::emu {

#if defined(_WIN32)

// Once the file is open, content is overwritten even on failure; if the open fails it is left
// alone.
bool read_regular_file(const std::string& path, std::size_t max_bytes, std::string& content,
                       std::string& error) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path;
        return false;
    }
    // Refuses pipes and consoles. A failure only clears ok, so control still reaches the single
    // CloseHandle.
    bool ok = GetFileType(file) == FILE_TYPE_DISK;
    if (!ok) {
        error = path + ": not a regular file";
    }
    // The extra byte tells a file of exactly max_bytes from a longer one without asking for its
    // size.
    content.assign(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (ok && got < content.size()) {
        const std::size_t want = content.size() - got;
        // ReadFile takes a 32-bit count while want may be 64 bits wide, so large reads go in
        // pieces.
        const DWORD chunk = want > 0x10000000 ? 0x10000000 : static_cast<DWORD>(want);
        DWORD n = 0;
        if (!ReadFile(file, content.data() + got, chunk, &n, nullptr)) {
            error = "cannot read " + path;
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            got += n;
        }
    }
    CloseHandle(file);
    content.resize(got);
    if (ok && got > max_bytes) {
        error = path + ": larger than " + std::to_string(max_bytes) + " bytes";
        ok = false;
    }
    return ok;
}

#else

bool read_regular_file(const std::string& path, std::size_t max_bytes, std::string& content,
                       std::string& error) {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    struct stat info {};
    // Checks the opened descriptor, not the path, so the file examined is the one read.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        error = path + ": not a regular file";
    }
    content.assign(max_bytes + 1, '\0');
    std::size_t got = 0;
    while (ok && got < content.size()) {
        const ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) {
            // A signal interrupted the read before any data arrived; try again.
            continue;
        }
        if (n < 0) {
            error = "cannot read " + path;
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            // read may return less than asked, so the loop runs on until end of file or a full
            // buffer.
            got += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    content.resize(got);
    // With max_bytes 100, a 100-byte file ends with got at 100 and passes; a longer one stops at
    // 101 and fails.
    if (ok && got > max_bytes) {
        error = path + ": larger than " + std::to_string(max_bytes) + " bytes";
        ok = false;
    }
    return ok;
}

#endif

}  // namespace vizi::emu
