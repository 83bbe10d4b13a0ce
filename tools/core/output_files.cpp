/*
 * Keeps a run's outputs under temporary names until all of them are complete. stage() creates the
 * temporary and records it with its final name, write() and text() fill it, and commit() renames
 * the recorded files and lastly copies the one meant for standard output. Whatever is still
 * recorded when the object is destroyed gets deleted, so leaving by an exception cleans up. If
 * write() or text() throws, its entry stays recorded, and commit() must not be called after that.
 */
#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "errors.h"

namespace zt {

OutputFiles::~OutputFiles() {
    for (const auto& s : staged_) {
        std::remove(s.temporary.c_str());
    }
}

std::string OutputFiles::stage(const std::string& path) {
    std::string pattern;
    if (path == "-") {
        if (to_stdout()) {
            throw UsageError("only one output can go to standard output (-)");
        }
        // Standard output has no directory of its own to stage in. The file here is copied, not
        // renamed, so it may lie on another file system.
        const char* tmp = std::getenv("TMPDIR");
        pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zadador-stdout-XXXXXX";
        to_stdout_ = true;
    } else {
        // "dir/name" -> "dir/.name.tmp-XXXXXX"
        const std::size_t slash = path.rfind('/');
        pattern = path;
        pattern.insert(slash == std::string::npos ? 0 : slash + 1, 1, '.');
        pattern.append(".tmp-XXXXXX");
    }
    // mkstemp replaces the six X's in place, so pattern holds the real name from here on.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw ToolError((path == "-" ? "standard output" : path) + ": cannot write (" +
                        std::strerror(errno) + ")");
    }
    // mkstemp makes the file private; the output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // Writers open the file again by name, so the descriptor is not needed.
    close(fd);
    staged_.push_back({pattern, path});
    return pattern;
}

void OutputFiles::write(const std::string& path,
                        const std::function<void(const std::string&)>& write) {
    const std::string temporary = stage(path);
    try {
        // Other exception types pass through unchanged.
        write(temporary);
    } catch (const ToolError& e) {
        const std::string shown = path == "-" ? std::string("standard output") : path;
        std::string what = e.what();
        // The search goes on after the inserted name, so that text already replaced is not looked
        // at again. The exit status is kept, though the new exception is a plain ToolError.
        for (std::size_t at = what.find(temporary); at != std::string::npos;
             at = what.find(temporary, at + shown.size())) {
            what.replace(at, temporary.size(), shown);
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
    // Closed even after a failed write, but an earlier error is the one reported. Closing flushes
    // the buffer, so a full disk may show up only here.
    if (f != nullptr && std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        throw ToolError(path + ": cannot write (" + std::strerror(error) + ")");
    }
}

namespace {

// Copies the staged file to standard output. It is unlinked first, so that
// a program ended by SIGPIPE half-way leaves nothing behind.
void copy_to_stdout(const std::string& temporary) {
    std::FILE* f = std::fopen(temporary.c_str(), "rb");
    // Saved at once, because remove() may change errno.
    const int open_error = errno;
    // The open stream can still read the data after the name is gone.
    std::remove(temporary.c_str());
    if (f == nullptr) {
        throw ToolError(std::string("standard output: cannot read its staged copy (") +
                        std::strerror(open_error) + ")");
    }
    std::fflush(stdout);
    char buffer[1 << 16];
    bool ok = true;
    int error = 0;
    while (ok) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n > 0 && std::fwrite(buffer, 1, n, stdout) != n) {
            ok = false;
            error = errno;
        }
        // A short read means either the end of the file or an error, which ferror() tells apart.
        if (n < sizeof buffer) {
            if (std::ferror(f) != 0) {
                ok = false;
                error = errno;
            }
            break;
        }
    }
    std::fclose(f);
    // The last bytes may still be buffered in stdout, so their failure is seen only here.
    if (ok && std::fflush(stdout) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        throw ToolError(std::string("standard output: cannot write (") + std::strerror(error) +
                        ")");
    }
}

}  // namespace

void OutputFiles::commit() {
    std::string done;
    std::string stdout_copy;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        const Staged& s = staged_[i];
        // Put off until every rename has succeeded; a failed rename thus sends nothing to standard
        // output.
        if (s.final == "-") {
            stdout_copy = s.temporary;
            continue;
        }
        if (std::rename(s.temporary.c_str(), s.final.c_str()) != 0) {
            const int error = errno;
            std::string what = s.final + ": cannot replace (" + std::strerror(error) + ")";
            if (!done.empty()) {
                what += "; already replaced, and not restored: " + done;
            }
            // The files renamed are gone from the list; the rest, and the
            // copy for standard output, are removed by the destructor.
            std::vector<Staged> left;
            // With a, -, b, c staged and b failing, a is dropped, while -, b and c stay for
            // removal.
            for (std::size_t j = 0; j < staged_.size(); ++j) {
                if (j >= i || staged_[j].final == "-") {
                    left.push_back(staged_[j]);
                }
            }
            staged_ = std::move(left);
            throw ToolError(what);
        }
        done += (done.empty() ? "" : ", ") + s.final;
    }
    // Every temporary name is used up by now, except the standard output copy, which
    // copy_to_stdout() removes itself.
    staged_.clear();
    if (!stdout_copy.empty()) {
        copy_to_stdout(stdout_copy);
    }
}

bool OutputFiles::to_stdout() const {
    return to_stdout_;
}

std::ostream& OutputFiles::status() const {
    return to_stdout() ? std::cerr : std::cout;
}

}  // namespace zt
