// private_registry.h - the registry files the program hands the library: a
// private one it writes for a run, and the one the library reads itself.
#ifndef ZADADOR_TOOLS_PRIVATE_REGISTRY_H
#define ZADADOR_TOOLS_PRIVATE_REGISTRY_H

#include <string>
#include <vector>

#include "registry_text/registry_text.h"

namespace zt {

// A short-lived folder /tmp/zadador-PID-XXXXXX with dsp/ links to the board
// program images and a registry file naming it (and the wait limit);
// removed on destruction and when a signal ends the program, and by a
// later run when the process that made it is gone (cleanup.h).
class PrivateRegistry {
  public:
    // With user_file, the folder holds a copy of that registry with the
    // wait limit added instead (images is then not used); the user's file
    // must be a regular file of at most 1 MiB. timeout_ms < 0 writes no
    // limit.
    PrivateRegistry(const std::string& images, int timeout_ms, const std::string& user_file = "");
    ~PrivateRegistry();
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;

    const std::string& file() const { return file_; }

  private:
    void fill(const std::string& images, int timeout_ms, bool with_images,
              zadador::registry::text::Document& doc);
    void remember(const std::string& path, bool folder);
    void remove_files();
    std::string dir_, file_;
    std::vector<int> handles_;
};

// The registry file the loaded library reads: ZADADOR_REGISTRY, else the
// install's own file beside the library.
std::string library_registry_file();

}  // namespace zt

#endif
