/*
 * Decides how each output name has to be written, stages the content in a temporary file, and puts
 * everything in place at commit. Resolving a name follows links to a target whose kind selects the
 * route: rename over it, overwrite in place, open directly, or write to an open descriptor. The
 * same resolution gives the identity used to find outputs that collide. Staging registers each
 * temporary file with the cleanup code, and commit handles the renames first and the copied
 * outputs afterwards. Until an entry is renamed or copied, the destructor removes its temporary
 * file.
 */
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "cleanup.h"
#include "errors.h"

namespace zt {
namespace {

std::string shown(const std::string& path) {
    return path == "-" ? std::string("standard output") : path;
}

// The error number is passed in, so callers can save errno before clean-up calls change it.
[[noreturn]] void cannot(const std::string& path, const char* what, int error) {
    throw ToolError(shown(path) + ": " + what + " (" + std::strerror(error) + ")");
}

// "a.npy" gives ".", "/a.npy" gives "/" and "/x/a.npy" gives "/x".
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The descriptor a name stands for: /dev/stdin, /dev/stdout, /dev/stderr,
// /dev/fd/N and /proc/self/fd/N (also with this process's id or
// thread-self).
std::optional<int> descriptor_name(std::string_view path) {
    if (path == "/dev/stdin") {
        return 0;
    }
    if (path == "/dev/stdout") {
        return 1;
    }
    if (path == "/dev/stderr") {
        return 2;
    }
    const std::string own = "/proc/" + std::to_string(static_cast<long>(getpid())) + "/fd/";
    for (const std::string_view prefix :
         {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
          std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
        if (path.substr(0, prefix.size()) != prefix) {
            continue;
        }
        const std::string_view digits = path.substr(prefix.size());
        // Nine digits at most keep the value within int: 999999999 still fits in 32 bits. A name
        // with the prefix but no plain number after it, such as /dev/fd/3/x, is not a descriptor
        // name.
        if (digits.empty() || digits.size() > 9) {
            return std::nullopt;
        }
        int fd = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            fd = fd * 10 + (c - '0');
        }
        return fd;
    }
    return std::nullopt;
}

// Device and inode together identify a file whatever name led to it, so two hard links get equal
// identities.
void keep(OutputTarget& t, const struct stat& st) {
    t.exists = true;
    t.st = {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid};
    t.identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

OutputTarget on_descriptor(const std::string& path, int fd) {
    OutputTarget t;
    t.kind = OutputKind::descriptor;
    t.fd = fd;
    // Reading the flags doubles as a test that the descriptor is open, since F_GETFL fails on a
    // closed one. Access mode is a field of several bits, so it is masked out before the
    // comparison.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        throw ToolError(shown(path) + ": cannot write (descriptor " + std::to_string(fd) +
                        " is not open)");
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        throw ToolError(shown(path) + ": cannot write (descriptor " + std::to_string(fd) +
                        " is open for reading only)");
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        keep(t, st);
    } else {
        t.identity = "fd:" + std::to_string(fd);
    }
    return t;
}

// The file need not exist yet, so only its folder is resolved and the last component is put back.
// "a" and "./a" thus give the same name. If the folder cannot be resolved, the path is returned
// unchanged.
std::string absolute_name(const std::string& path) {
    char buffer[PATH_MAX];
    const std::string parent = parent_of(path);
    const std::string name =
        path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (realpath(parent.c_str(), buffer) == nullptr) {
        return path;
    }
    return std::string(buffer) + "/" + name;
}

}  // namespace

OutputTarget resolve_output(const std::string& path) {
    if (path == "-") {
        return on_descriptor(path, STDOUT_FILENO);
    }
    std::string p = path;
    // A chain of links is followed as open() would, to the file that the
    // output then replaces or opens; a dangling link leads to a new file.
    for (int hop = 0; hop < 40; ++hop) {
        // Tested before lstat and again after every link followed, because names like /dev/stdout
        // are usually links themselves and must lead to the descriptor, not to the file behind it.
        // Errors still show the name the user gave.
        if (const auto fd = descriptor_name(p)) {
            return on_descriptor(path, *fd);
        }
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) {
            // ENOENT alone means a new file; anything else, such as a folder that may not be
            // searched, ends the resolution.
            if (errno != ENOENT) {
                cannot(path, "cannot write", errno);
            }
            OutputTarget t;
            t.path = p;
            t.identity = absolute_name(p);
            return t;
        }
        if (S_ISLNK(st.st_mode)) {
            // The text of such a link can be something like "pipe:[123]", which is no path, so it
            // is not read and followed as ordinary links are.
            if (p.rfind("/proc/", 0) == 0) {
                // Another process's descriptor: opened through the link.
                OutputTarget t;
                t.kind = OutputKind::direct;
                t.path = p;
                struct stat target;
                if (stat(p.c_str(), &target) == 0) {
                    keep(t, target);
                } else {
                    t.identity = p;
                }
                return t;
            }
            // The extra byte reveals truncation: for a link of 10 characters the buffer holds 11,
            // so a result of 10 is whole, while 11 means the link may be longer than was read.
            // Some file systems report size 0, and then PATH_MAX is used.
            std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1,
                             '\0');
            const ssize_t n = readlink(p.c_str(), link.data(), link.size());
            if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
                cannot(path, "cannot follow the link", n < 0 ? errno : ENAMETOOLONG);
            }
            link.resize(static_cast<std::size_t>(n));
            // A relative link counts from the folder holding the link, not from the working
            // directory: /x/l pointing to b leads to /x/b.
            p = !link.empty() && link.front() == '/' ? link : parent_of(p) + "/" + link;
            continue;
        }
        OutputTarget t;
        t.path = p;
        keep(t, st);
        if (S_ISDIR(st.st_mode)) {
            throw UsageError(path + " is a folder; an output must name a file");
        }
        if (!S_ISREG(st.st_mode)) {
            t.kind = OutputKind::direct;
            return t;
        }
        // A rename would separate this name from the file's other hard links, and it needs write
        // and search permission on the folder. In either case the file itself has to be writable
        // instead.
        if (st.st_nlink > 1 || access(parent_of(p).c_str(), W_OK | X_OK) != 0) {
            if (access(p.c_str(), W_OK) != 0) {
                cannot(path, "cannot write", errno);
            }
            t.kind = OutputKind::in_place;
        }
        return t;
    }
    // Reached after 40 links without an end, which is reported as a loop.
    cannot(path, "cannot follow the link", ELOOP);
}

void check_outputs(const std::vector<std::string>& inputs,
                   const std::vector<std::pair<std::string, std::string>>& outputs) {
    struct Seen {
        std::string option, path;
        OutputTarget target;
    };
    std::vector<Seen> seen;
    std::string standard;
    for (const auto& [option, path] : outputs) {
        if (path.empty()) {
            continue;
        }
        if (path == "-") {
            if (!standard.empty()) {
                throw UsageError(standard + " - and " + option +
                                 " - both name standard output; it takes one output");
            }
            standard = option;
        }
        // Resolving here also raises the errors for folders and unwritable names before any output
        // is staged.
        OutputTarget t = resolve_output(path);
        for (const Seen& earlier : seen) {
            if (earlier.target.identity == t.identity) {
                throw UsageError(earlier.option + " and " + option + " name the same file (" +
                                 path + "); each output needs a file of its own");
            }
        }
        seen.push_back({option, path, std::move(t)});
    }
    for (const std::string& input : inputs) {
        struct stat st;
        const int got = input == "-" ? fstat(STDIN_FILENO, &st) : stat(input.c_str(), &st);
        // Inputs that cannot be examined or are not regular files are passed over, so the same
        // device or terminal may be both input and output.
        if (got != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        for (const Seen& out : seen) {
            if (out.target.exists && out.target.st.dev == st.st_dev &&
                out.target.st.ino == st.st_ino) {
                throw UsageError(out.option + " " + out.path + " is the input " +
                                 (input == "-" ? std::string("(standard input)") : input) +
                                 "; an output must not replace its input");
            }
        }
    }
}

// Entries already put in place have an empty temporary name, so nothing is unlinked for them.
OutputFiles::~OutputFiles() {
    for (const auto& s : staged_) {
        if (!s.temporary.empty()) {
            unlink(s.temporary.c_str());
        }
        cleanup::forget(s.handle);
    }
}

std::string OutputFiles::stage(const std::string& path) {
    Staged s;
    s.final = path;
    s.target = resolve_output(path);
    // The resolved descriptor is compared, not the name, so "-" and /dev/stdout count as the same
    // output. The test comes before a file is made, and a refused output leaves nothing to remove.
    const bool standard = s.target.kind == OutputKind::descriptor && s.target.fd == STDOUT_FILENO;
    if (standard && to_stdout()) {
        throw UsageError("only one output can go to standard output (-)");
    }
    std::string pattern;
    // A rename works only within one file system, hence the target's own folder. The other kinds
    // are copied, so their staged file can be anywhere.
    if (s.target.kind == OutputKind::replaced) {
        const std::string folder = parent_of(s.target.path);
        cleanup::remove_stale_staged(folder);
        pattern = folder + "/." + cleanup::owned_prefix() + "XXXXXX";
    } else {
        pattern = cleanup::temp_folder() + "/" + cleanup::owned_prefix() + "XXXXXX";
    }
    int fd;
    {
        // A signal between making the file and remembering it would leave it.
        const cleanup::Deferred hold;
        // mkstemp replaces the XXXXXX in pattern with the characters it chose, so from here on
        // pattern is the file's real name.
        fd = mkstemp(pattern.data());
        if (fd < 0) {
            cannot(path, "cannot write", errno);
        }
        // If the file cannot be registered it is removed at once, because neither the cleanup code
        // nor staged_ knows of it yet.
        try {
            s.handle = cleanup::remember(pattern, false);
        } catch (...) {
            close(fd);
            unlink(pattern.c_str());
            throw;
        }
    }
    s.temporary = pattern;
    if (s.target.kind == OutputKind::replaced && s.target.exists) {
        // The replacement is the file it replaces, with new content.
        if (geteuid() == 0 && fchown(fd, s.target.st.uid, s.target.st.gid) != 0) {
            const int error = errno;
            // The entry is not in staged_ yet, so the destructor would not remove this file.
            close(fd);
            unlink(pattern.c_str());
            cleanup::forget(s.handle);
            cannot(path, "cannot keep the owner", error);
        }
        fchmod(fd, s.target.st.mode & 07777);
    } else {
        // mkstemp makes the file private; a new output gets the usual mode.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    // Callers reopen the file by name, so this descriptor is no longer needed. After the push
    // below, the destructor is responsible for the file.
    close(fd);
    to_stdout_ = to_stdout_ || standard;
    staged_.push_back(std::move(s));
    return pattern;
}

void OutputFiles::write(const std::string& path,
                        const std::function<void(const std::string&)>& write) {
    const std::string temporary = stage(path);
    try {
        // The writer knows only the temporary name, so its messages mention that one. Each
        // occurrence is exchanged for the name the user gave, and the exit status is kept. Other
        // exception types pass through unchanged.
        write(temporary);
    } catch (const ToolError& e) {
        const std::string name = shown(path);
        std::string what = e.what();
        // The search resumes after the inserted name, so the loop ends even if that name contains
        // the temporary one.
        for (std::size_t at = what.find(temporary); at != std::string::npos;
             at = what.find(temporary, at + name.size())) {
            what.replace(at, temporary.size(), name);
        }
        throw ToolError(what, e.status());
    }
}

void OutputFiles::text(const std::string& path, const std::string& text) {
    const std::string temporary = stage(path);
    std::FILE* f = std::fopen(temporary.c_str(), "wb");
    bool ok = f != nullptr;
    int error = ok ? 0 : errno;
    if (ok && !text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        ok = false;
        error = errno;
    }
    // fclose writes out what is still buffered, so a full disk may show only here. The file is
    // closed after a failed write too, but then the first error is the one reported.
    if (f != nullptr && std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        cannot(path, "cannot write", error);
    }
}

namespace {

// Writes all of size bytes, resuming after a signal or a short write.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Copies the staged file into its target. The staged file is unlinked
// first, so that a program ended half-way (SIGPIPE) leaves nothing behind.
void OutputFiles::copy_into(Staged& s, const std::string& done) {
    const auto fail = [&](const char* what, int error) {
        std::string message = shown(s.final) + ": " + what + " (" + std::strerror(error) + ")";
        if (!done.empty()) {
            message += "; already replaced: " + done;
        }
        throw ToolError(message);
    };
    // Opened before the unlink: the content stays readable through the descriptor after the name
    // is gone. The open's errno is saved because unlink may change it, and it is examined only
    // once the entry has been cleared.
    const int in = open(s.temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const int open_error = errno;
    unlink(s.temporary.c_str());
    s.temporary.clear();
    cleanup::forget(s.handle);
    s.handle = -1;
    if (in < 0) {
        fail("cannot read its staged copy", open_error);
    }
    int out = s.target.fd;
    if (s.target.kind != OutputKind::descriptor) {
        // Without O_TRUNC the old content is not discarded on opening; an in-place file is
        // shortened after the copy. O_NOCTTY keeps a terminal device from becoming the controlling
        // terminal.
        out = open(s.target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out < 0) {
            const int error = errno;
            close(in);
            fail("cannot write", error);
        }
    } else if (out == STDOUT_FILENO) {
        // Text still held in the stream buffers must go out first, or it would appear after the
        // bytes written directly to the descriptor.
        std::cout.flush();
        std::fflush(stdout);
    }
    static char buffer[1 << 16];
    long long total = 0;
    int error = 0;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        // A read may return fewer bytes than the buffer holds, so exactly n are passed on.
        if (!write_all(out, buffer, static_cast<std::size_t>(n))) {
            error = errno;
            break;
        }
        total += n;
    }
    close(in);
    // A file written in place ends where the new content ends.
    if (error == 0 && s.target.kind == OutputKind::in_place && ftruncate(out, total) != 0) {
        error = errno;
    }
    // A descriptor given by the caller stays open. Closing can report a delayed write error, which
    // counts only if nothing failed earlier.
    if (s.target.kind != OutputKind::descriptor && close(out) != 0 && error == 0 &&
        errno != EINTR) {
        error = errno;
    }
    if (error != 0) {
        fail("cannot write", error);
    }
}

// Works in two passes over staged_. Renames come first because they are quick and each one either
// happens whole or not at all; if one fails, no copied output has been touched yet. The list in
// done grows through both passes, so a later failure can name what was already changed.
void OutputFiles::commit() {
    std::string done;
    {
        // A signal now waits until every file is renamed.
        const cleanup::Deferred hold;
        for (std::size_t i = 0; i < staged_.size(); ++i) {
            Staged& s = staged_[i];
            if (s.target.kind != OutputKind::replaced) {
                continue;
            }
            if (std::rename(s.temporary.c_str(), s.target.path.c_str()) != 0) {
                const int error = errno;
                std::string what = s.final + ": cannot replace (" + std::strerror(error) + ")";
                if (!done.empty()) {
                    what += "; already replaced, and not restored: " + done;
                }
                throw ToolError(what);  // the rest is removed by the destructor
            }
            // The temporary name no longer exists after the rename, so it is cleared and forgotten
            // to keep later clean-up away from it.
            s.temporary.clear();
            cleanup::forget(s.handle);
            s.handle = -1;
            done += (done.empty() ? "" : ", ") + s.final;
        }
    }
    // The outputs written in one pass can take long (a FIFO's reader, a
    // slow device): a signal meanwhile says what was done.
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        Staged& s = staged_[i];
        if (s.target.kind == OutputKind::replaced) {
            continue;
        }
        // Rebuilt for each output from i onwards, so the note lists the one being written and
        // those still waiting, but none already finished.
        std::string pending;
        for (std::size_t j = i; j < staged_.size(); ++j) {
            if (staged_[j].target.kind != OutputKind::replaced) {
                pending += (pending.empty() ? "" : ", ") + shown(staged_[j].final);
            }
        }
        cleanup::set_interrupt_note("zadador: interrupted; " +
                                    (done.empty() ? "nothing replaced" : "replaced: " + done) +
                                    "; not written whole: " + pending);
        try {
            copy_into(s, done);
        } catch (...) {
            // The note describes a copy in progress, so it is withdrawn before the error travels
            // on.
            cleanup::set_interrupt_note("");
            throw;
        }
        done += (done.empty() ? "" : ", ") + shown(s.final);
    }
    cleanup::set_interrupt_note("");
    // With the list empty, another commit does nothing. to_stdout_ keeps its value, so status
    // lines printed after the commit still avoid standard output.
    staged_.clear();
}

bool OutputFiles::to_stdout() const {
    return to_stdout_;
}

std::ostream& OutputFiles::status() const {
    return to_stdout() ? std::cerr : std::cout;
}

}  // namespace zt
