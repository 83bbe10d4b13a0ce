#include "side_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace zt {

std::string read_side_input(const std::string& path, std::size_t limit, const std::string& what) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw ToolError(path + ": cannot open " + what + " (" + std::strerror(errno) + ")");
    }
    const auto fail = [&](const std::string& why) {
        close(fd);
        throw ToolError(path + ": " + why);
    };
    struct stat st;
    if (fstat(fd, &st) != 0) {
        fail("cannot read the " + what + " (" + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        fail("the " + what + " must be a regular file");
    }
    const std::string too_long =
        "the " + what + " is longer than " + std::to_string(limit) + " bytes";
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        fail(too_long);
    }
    // One byte more than the limit tells a file that grew since fstat.
    std::string text(limit + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail("cannot read the " + what + " (" + std::strerror(errno) + ")");
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got > limit) {
        throw ToolError(path + ": " + too_long);
    }
    text.resize(got);
    return text;
}

}  // namespace zt
