#include "output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errors.h"

namespace zt {

OutputFiles::~OutputFiles() {
    for (const auto& s : staged_) {
        std::remove(s.temporary.c_str());
    }
}

std::string OutputFiles::stage(const std::string& path) {
    // "dir/name" -> "dir/.name.tmp-XXXXXX"
    const std::size_t slash = path.rfind('/');
    std::string pattern = path;
    pattern.insert(slash == std::string::npos ? 0 : slash + 1, 1, '.');
    pattern.append(".tmp-XXXXXX");
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw ToolError(path + ": cannot write (" + std::strerror(errno) + ")");
    }
    // mkstemp makes the file private; the output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    staged_.push_back({pattern, path});
    return pattern;
}

void OutputFiles::write(const std::string& path,
                        const std::function<void(const std::string&)>& write) {
    const std::string temporary = stage(path);
    try {
        write(temporary);
    } catch (const ToolError& e) {
        std::string what = e.what();
        for (std::size_t at = what.find(temporary); at != std::string::npos;
             at = what.find(temporary, at + path.size())) {
            what.replace(at, temporary.size(), path);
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
    if (f != nullptr && std::fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        throw ToolError(path + ": cannot write (" + std::strerror(error) + ")");
    }
}

void OutputFiles::commit() {
    std::string done;
    for (std::size_t i = 0; i < staged_.size(); ++i) {
        const Staged& s = staged_[i];
        if (std::rename(s.temporary.c_str(), s.final.c_str()) != 0) {
            const int error = errno;
            std::string what = s.final + ": cannot replace (" + std::strerror(error) + ")";
            if (!done.empty()) {
                what += "; already replaced, and not restored: " + done;
            }
            staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(i));
            throw ToolError(what);
        }
        done += (done.empty() ? "" : ", ") + s.final;
    }
    staged_.clear();
}

}  // namespace zt
