// fftw_wisdom.cpp - the wisdom file: location, framing, locked atomic update.
#include "fftw_wisdom.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vizi::emu {
namespace {

// The trailing space is part of the mark, so the length field starts right after it.
// unframe_wisdom() compares the whole string, so a file whose format number is not 1 is treated as
// no wisdom at all.
constexpr std::string_view kMagic = "zadador-fftwf-wisdom 1 ";
// FFTW's wisdom for every size this board takes is a few hundred kilobytes
// at most; anything far larger is not ours.
constexpr std::size_t kMaxText = std::size_t{16} << 20;

// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended where char is
// signed, so the sum does not depend on the platform. The multiplication wraps modulo 2^64 by
// design.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    return h;
}

// Parses a decimal or hexadecimal field of the header up to stop; false on
// anything else.
bool parse_field(std::string_view& rest, char stop, int base, std::uint64_t& out) {
    const std::size_t end = rest.find(stop);
    // 20 characters are enough for the largest 64-bit value in decimal; an empty field is refused
    // too.
    if (end == std::string_view::npos || end == 0 || end > 20) {
        return false;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = rest[i];
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return false;
        }
        // Tests for overflow before it can happen. In base 10 with v = 1844674407370955161, d = 5
        // still passes and gives exactly UINT64_MAX, while d = 6 lowers the quotient to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / static_cast<unsigned>(base)) {
            return false;
        }
        v = v * static_cast<unsigned>(base) + d;
    }
    out = v;
    // Drops the field and its stop character, so the next call starts on the next field. A failed
    // call leaves rest and out as they were.
    rest.remove_prefix(end + 1);
    return true;
}

// Reads a lower-case hexadecimal field "#xH..." of 1 to digits digits (exactly
// digits when exact) and at most max; false on anything else.
bool take_hex(std::string_view& rest, std::size_t digits, bool exact, std::uint32_t max,
              std::uint32_t* out = nullptr) {
    if (!rest.starts_with("#x")) {
        return false;
    }
    std::size_t n = 2;
    std::uint64_t v = 0;
    // Leading zeros count as digits. The callers ask for 8 at most, so v stays below 2^32 here and
    // cannot overflow.
    while (n < rest.size() && n - 2 < digits) {
        const char c = rest[n];
        unsigned d;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            break;
        }
        v = v * 16 + d;
        ++n;
    }
    // n == 2 means "#x" with no digit after it. With max = kFlagsMax, "#xfffff" passes and
    // "#x100000" (2^20) does not.
    if (n == 2 || (exact && n - 2 != digits) || v > max) {
        return false;
    }
    // isxdigit() also matches upper-case digits, so "#x1A" is refused here instead of being read
    // as 1 with an A left over.
    if (n < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[n]))) {
        return false;  // more digits than the field has
    }
    if (out != nullptr) {
        *out = static_cast<std::uint32_t>(v);
    }
    rest.remove_prefix(n);
    return true;
}

// Like the other take functions, moves rest only on success. That lets header_line() and
// entry_line() spell the line's grammar as one && chain, each step starting where the one before
// it stopped.
bool take(std::string_view& rest, std::string_view literal) {
    if (!rest.starts_with(literal)) {
        return false;
    }
    rest.remove_prefix(literal.size());
    return true;
}

// A run of 1 to max characters for which ok() holds.
template <class Ok>
bool take_word(std::string_view& rest, std::size_t max, Ok ok, std::string_view* out = nullptr) {
    std::size_t n = 0;
    // n may run one past max, which tells a word that is too long from one that just fits: with
    // max 4, "1234" stops at n = 4 and passes, "12345" reaches 5 and is refused.
    while (n < rest.size() && n <= max && ok(rest[n])) {
        ++n;
    }
    if (n == 0 || n > max) {
        return false;
    }
    if (out != nullptr) {
        *out = rest.substr(0, n);
    }
    rest.remove_prefix(n);
    return true;
}

bool solver_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool version_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// The limits of FFTW's own fields: the planner keeps each entry's flags in
// bit fields of 20, 20 and 9 bits, and its solver names are short.
constexpr std::uint32_t kFlagsMax = (1u << 20) - 1;
constexpr std::uint32_t kImpatienceMax = (1u << 9) - 1;
constexpr std::size_t kSolverNameMax = 64;

// Expects the line without its newline. The version word ends by itself at the space, which
// version_char() does not accept.
bool header_line(std::string_view line) {
    if (!take(line, "(fftw-") || !take_word(line, 32, version_char) ||
        !take(line, " fftwf_wisdom")) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (!take(line, " ") || !take_hex(line, 8, true, UINT32_MAX)) {
            return false;
        }
    }
    // Nothing may follow the fourth signature word, not even a carriage return.
    return line.empty();
}

bool entry_line(std::string_view line) {
    std::string_view solver;
    std::uint32_t impatience = 0;
    if (!take(line, "  (") || !take_word(line, kSolverNameMax, solver_char, &solver) ||
        !take(line, " ") || !take_word(line, 4, digit) || !take(line, " ") ||
        !take_hex(line, 8, false, kFlagsMax) || !take(line, " ") ||
        !take_hex(line, 8, false, kFlagsMax) || !take(line, " ") ||
        !take_hex(line, 8, false, kImpatienceMax, &impatience)) {
        return false;
    }
    // solver still views the characters that line has been moved past; only the view line shrank,
    // so the comparison holds.
    if (impatience != 0 && solver != "TIMEOUT") {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        if (!take(line, " ") || !take_hex(line, 8, true, UINT32_MAX)) {
            return false;
        }
    }
    return take(line, ")") && line.empty();
}

#if !defined(_WIN32)

// Works from the leaf up to the first folder that exists, then creates downwards: for "/a/b/c"
// with only "/a" present, it makes "/a/b" and then "/a/b/c". An empty dir comes from a path
// directly under the root and needs nothing.
bool make_folders(const std::string& dir) {
    if (dir.empty()) {
        return true;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    const std::size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(dir.substr(0, slash))) {
        return false;
    }
    // Another process may create the folder between the stat() and this call, so EEXIST is no
    // failure.
    return mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // write() may take only part of the bytes, and the loop then continues with the remainder.
        // A return of 0 counts as failure, since retrying it could loop forever.
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Removes the temporary files of writers of path that ended before their
// rename (killed, or the machine stopped): those of a process that no longer
// runs. Called under the lock, so no live writer of this process's kind is
// between its mkstemp and its rename but this one.
void remove_orphaned_temporaries(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr) {
        // The cleanup is optional: if the folder cannot be listed, the update goes on without it.
        return;
    }
    while (const dirent* entry = readdir(folder)) {
        const long owner = wisdom_temporary_owner(entry->d_name, base);
        // Signal 0 delivers nothing and only asks whether the process exists. The test owner > 0
        // must come first: 0 marks a name of another form, and kill(0, ...) would address the
        // whole process group. Only ESRCH proves the owner gone; EPERM means it runs under another
        // user, so its file stays.
        if (owner > 0 && owner <= INT_MAX && kill(static_cast<pid_t>(owner), 0) != 0 &&
            errno == ESRCH) {
            unlinkat(dirfd(folder), entry->d_name, 0);
        }
    }
    closedir(folder);
}

#endif

}  // namespace

bool wisdom_text_valid(std::string_view text) {
    if (text.size() > kMaxText || !text.ends_with("\n)\n")) {
        return false;
    }
    // The newline before ")" goes as well, so the last remaining line has no newline and find()
    // returns npos for it. Text with a header and no entries therefore passes without entering the
    // loop.
    text.remove_suffix(3);  // the closing line
    std::size_t end = text.find('\n');
    if (!header_line(text.substr(0, end))) {
        return false;
    }
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find('\n');
        if (!entry_line(text.substr(0, end))) {
            return false;
        }
    }
    return true;
}

long wisdom_temporary_owner(std::string_view name, std::string_view base) {
    if (!take(name, base) || !take(name, ".")) {
        return 0;
    }
    std::string_view pid;
    // Nine digits fit a 32-bit long. to_string() writes no leading zero, so one marks a foreign
    // name and also keeps 0 free to mean "no owner". With base "fftwf.wisdom",
    // "fftwf.wisdom.4711.aB3xYz" gives 4711 and "fftwf.wisdom.lock" gives 0.
    if (!take_word(name, 9, digit, &pid) || pid.front() == '0' || !take(name, ".") ||
        name.size() != 6) {
        return 0;
    }
    long v = 0;
    for (const char c : pid) {
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string wisdom_file(std::string_view setting) {
    if (setting == "off") {
        return {};
    }
    if (!setting.empty()) {
        return std::string(setting);
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Also passes over a variable that is set but empty.
    if (cache != nullptr && cache[0] == '/') {
        return std::string(cache) + "/zadador/fftwf.wisdom";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/zadador/fftwf.wisdom";
    }
    return {};
}

std::string frame_wisdom(std::string_view text) {
    char header[80];
    std::snprintf(header, sizeof header, "%zu %016" PRIx64 "\n", text.size(), fnv1a(text));
    std::string out(kMagic);
    out += header;
    out += text;
    return out;
}

std::optional<std::string> unframe_wisdom(std::string_view bytes) {
    // substr() clamps to the input's length, so input shorter than the mark compares unequal
    // instead of throwing.
    if (bytes.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    std::string_view rest = bytes.substr(kMagic.size());
    std::uint64_t length = 0, sum = 0;
    if (!parse_field(rest, ' ', 10, length) || !parse_field(rest, '\n', 16, sum)) {
        return std::nullopt;
    }
    // The length must match exactly, so a file with bytes added is refused like a truncated one.
    // The cheap tests come first and spare hashing a text that fails them.
    if (length != rest.size() || length > kMaxText || fnv1a(rest) != sum) {
        return std::nullopt;
    }
    // FFTW parses a C string: an embedded NUL would cut it short.
    if (rest.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(rest);
}

#if !defined(_WIN32)

std::optional<std::string> read_wisdom(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    // Non-blocking, so that a FIFO in its place cannot hang the board.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    struct stat st {};
    // Checks the opened descriptor, not the path, so the answer is about the very file that is
    // read. The extra 128 bytes leave room for the header line.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::uint64_t>(st.st_size) <= kMaxText + 128;
    char buffer[65536];
    while (ok) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The file may grow after fstat(), so the limit is tested again on what was really read.
        ok = bytes.size() <= kMaxText + 128;
    }
    close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return unframe_wisdom(bytes);
}

bool update_wisdom(const std::string& path,
                   const std::function<std::string(const std::optional<std::string>&)>& merge) {
    if (path.empty()) {
        return false;
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && !make_folders(path.substr(0, slash))) {
        return false;
    }
    // The lock needs a file of its own: rename() puts a new file at path, and a lock held on the
    // old one would no longer exclude writers that open the new one.
    const std::string lock_path = path + ".lock";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        return false;
    }
    int rc;
    do {
        rc = flock(lock, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    bool ok = rc == 0;
    if (ok) {
        // Must be read after the lock is taken. Otherwise two writers could merge into the same
        // old text, and the later rename would lose the earlier one's additions.
        const std::optional<std::string> current = read_wisdom(path);
        const std::string text = merge(current);
        if (current && *current == text) {
            close(lock);
            return true;  // nothing new
        }
        remove_orphaned_temporaries(path);
        const std::string bytes = frame_wisdom(text);
        // The temporary file lies in the same folder because rename() cannot cross file systems.
        // mkstemp() replaces the X characters inside temp itself, so temp then names the real
        // file.
        std::string temp = path + "." + std::to_string(getpid()) + ".XXXXXX";
        const int fd = mkstemp(temp.data());
        ok = fd >= 0;
        if (ok) {
            // fsync() comes before the rename, so that after a crash path does not name a file
            // whose data never reached the disk. mkstemp() creates the file with mode 0600, hence
            // the fchmod().
            ok = write_all(fd, bytes) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
            // close() stands on the left so that it runs even when a step before it failed; its
            // own error also prevents the rename.
            ok = close(fd) == 0 && ok;
            ok = ok && rename(temp.c_str(), path.c_str()) == 0;
            if (!ok) {
                unlink(temp.c_str());
            }
        }
    }
    close(lock);  // releases the lock
    return ok;
}

#else

// The Windows build has no FFTW engine, so nothing to keep.
std::optional<std::string> read_wisdom(const std::string&) {
    return std::nullopt;
}

bool update_wisdom(const std::string&,
                   const std::function<std::string(const std::optional<std::string>&)>&) {
    return false;
}

#endif

}  // namespace vizi::emu
