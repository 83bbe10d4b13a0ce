// A registry file written whole or not at all (registry_writer.h).
#include <cstdio>

#include "registry_text/registry_writer.h"

namespace zadador::registry::text {

bool WriteFile(const std::string& path, const Document& doc, std::string* error) {
    const auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = path + ": " + why;
        }
        return false;
    };
    std::string content;
    if (!Format(doc, content)) {
        return fail("the registry export syntax cannot spell these keys and values");
    }
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return fail("cannot create " + temporary);
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        return fail("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
#ifdef _WIN32
        // rename does not replace a file here.
        std::remove(path.c_str());
        if (std::rename(temporary.c_str(), path.c_str()) == 0) {
            return true;
        }
#endif
        std::remove(temporary.c_str());
        return fail("cannot rename " + temporary + " over it");
    }
    return true;
}

}  // namespace zadador::registry::text
