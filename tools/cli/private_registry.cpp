/*
 * Builds a throwaway folder under /tmp with a registry file in it and, when no user file is given,
 * a dsp folder of symbolic links to the board images. The constructor parses the user's text if
 * there is one, makes the folder and passes the document to fill(), which adds the values and
 * writes it. Paths are registered with the cleanup slots along the way, so a signal can remove
 * what exists so far. remove_files() undoes it all, from the destructor or when fill() throws.
 */
#include "private_registry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "board_images.h"
#include "cleanup.h"
#include "errors.h"
#include "library_loader.h"
#include "path_rules/path_rules.h"
#include "registry_text/registry_writer.h"
#include "side_input.h"

namespace fs = std::filesystem;

namespace zt {

// The slot stays taken until remove_files() passes its handle to forget(); cleanup::remember()
// throws when no slot is free.
void PrivateRegistry::remember(const std::string& path, bool folder) {
    handles_.push_back(cleanup::remember(path, folder));
}

PrivateRegistry::PrivateRegistry(const std::string& images, int timeout_ms,
                                 const std::string& user_file) {
    namespace registry = zadador::registry;
    registry::text::Document doc;
    if (!user_file.empty()) {
        // The user's registry, with the wait limit replaced and every other
        // value kept; bounded as the library bounds it.
        const std::string text =
            read_side_input(user_file, registry::kMaxTextBytes, "registry file");
        std::string error;
        if (!registry::text::Parse(text, doc, &error)) {
            throw ToolError(user_file + ": " + error);
        }
    }
    // /tmp, not TMPDIR: the library's PATH value has a length limit.
    std::string pattern = "/tmp/" + cleanup::owned_prefix() + "XXXXXX";
    {
        // mkdtemp picks the name, so the folder cannot be registered beforehand. Signals are held
        // across both calls, or one arriving between them would leave the folder behind.
        const cleanup::Deferred hold;
        if (mkdtemp(pattern.data()) == nullptr) {
            throw ToolError(std::string("cannot make a temporary directory in /tmp (") +
                            std::strerror(errno) + ")");
        }
        dir_ = pattern;
        remember(dir_, true);
    }
    try {
        fill(images, timeout_ms, user_file.empty(), doc);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws.
        remove_files();
        throw;
    }
}

void PrivateRegistry::fill(const std::string& images, int timeout_ms, bool with_images,
                           zadador::registry::text::Document& doc) {
    namespace registry = zadador::registry;
    file_ = dir_ + "/registry.reg";
    auto& key = doc.Add(registry::MachineKeyName(registry::kParametersSubkey));
    const std::string dsp = dir_ + "/dsp";
    std::error_code ec;
    if (with_images) {
        // Registered before it exists: a signal in between merely fails to remove a missing path.
        remember(dsp, true);
        fs::create_directory(dsp, ec);
        if (ec) {
            throw ToolError(dsp + ": cannot make directory (" + ec.message() + ")");
        }
        // A relative link target would be looked up from the link's own folder, not from the
        // working directory.
        const fs::path source = fs::absolute(images, ec);
        for (int variant : {0, 1}) {
            const fs::path target = source / image_name(variant);
            // A missing image is passed over, so dsp may end up with fewer than two links.
            if (!fs::is_regular_file(target, ec)) {
                continue;
            }
            const std::string link = dsp + "/" + image_name(variant);
            remember(link, false);
            fs::create_symlink(target, link, ec);
            if (ec) {
                throw ToolError(link + ": cannot link the board program (" + ec.message() + ")");
            }
        }
        key.SetString("PATH", dir_);
    }
    // 0 is a valid limit: wait for ever.
    if (timeout_ms >= 0) {
        key.SetDword("TIMEOUT", static_cast<std::uint32_t>(timeout_ms));
    }
    remember(file_, false);
    remember(file_ + ".new", false);
    std::string error;
    if (!registry::text::WriteFile(file_, doc, &error)) {
        throw ToolError(error);
    }
}

PrivateRegistry::~PrivateRegistry() {
    remove_files();
}

void PrivateRegistry::remove_files() {
    // Newest first, as a signal would remove them: a folder's entries
    // before the folder.
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove(file_ + ".new", ec);
    fs::remove_all(dir_ + "/dsp", ec);
    fs::remove(dir_, ec);
    // Slots are released after the removal, so a signal in the middle of it still finds the paths.
    for (const int handle : handles_) {
        cleanup::forget(handle);
    }
    handles_.clear();
}

std::string library_registry_file() {
    const char* env = std::getenv("ZADADOR_REGISTRY");
    if (env != nullptr && *env != '\0') {
        return env;
    }
    // The library is loaded only when the variable is unset or empty, since the default file is
    // worked out from the path it was loaded from.
    const LibraryLoad& load = load_library();
    return zadador::path_rules::DefaultFileFor(load.path);
}

}  // namespace zt
