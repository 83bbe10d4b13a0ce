/*
 * Brings up the emulated board on demand and remembers what is already in place, so repeated
 * requests cost only a comparison. One process-wide record holds the private directory, the
 * running configuration and the transform size. A change of configuration rewrites the registry
 * file, reconfigures the emulator and starts the library again, which also drops the remembered
 * size; the size therefore has to be requested after the board.
 */
#include "board_setup.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "registry_text/registry_writer.h"
#include "zadador/emulator.h"
#include "zadador/zadador.h"

#ifndef ZADADOR_DSP_DIR
#error "ZADADOR_DSP_DIR names the build's folder of board program images"
#endif

namespace zadador_bench {
namespace {

namespace fs = std::filesystem;

// The library takes at most 53 characters of configured directory.
constexpr std::size_t kMaxDirectory = 53;

struct State {
    std::string directory;
    // Empty until a start has succeeded; EnsureSize refuses to run while it is.
    std::optional<BoardConfig> config;
    int size = 0;
};

State& Current() {
    static State state;
    return state;
}

bool MakeDirectory(std::string& error) {
    State& s = Current();
    if (!s.directory.empty()) {
        return true;
    }
    // mkdtemp replaces the X's in place, so this must be a writable array. The finished name has
    // 25 characters, well within kMaxDirectory.
    char name[] = "/tmp/zadador-bench-XXXXXX";
    if (mkdtemp(name) == nullptr) {
        error = "mkdtemp failed";
        return false;
    }
    s.directory = name;
    if (s.directory.size() > kMaxDirectory) {
        error = "temporary directory name too long: " + s.directory;
        return false;
    }
    std::error_code ec;
    const fs::path dsp = fs::path(s.directory) / "dsp";
    fs::create_directory(dsp, ec);
    // A successful copy clears ec, so copying stops at the first error to keep its message for the
    // report below.
    for (const char* image : {"brelmo.out", "rurozaz.out"}) {
        if (!ec) {
            fs::copy_file(fs::path(ZADADOR_DSP_DIR) / image, dsp / image,
                          fs::copy_options::overwrite_existing, ec);
        }
    }
    if (ec) {
        error = "cannot set up " + dsp.string() + " from " ZADADOR_DSP_DIR ": " + ec.message();
        return false;
    }
    const std::string registry = s.directory + "/registry.reg";
    if (setenv("ZADADOR_REGISTRY", registry.c_str(), 1) != 0) {
        error = "setenv failed";
        return false;
    }
    return true;
}

bool WriteRegistry(std::uint32_t waitLimitMs, std::string& error) {
    const State& s = Current();
    namespace registry = zadador::registry;
    registry::text::Document doc;
    auto& key = doc.Add(registry::MachineKeyName(registry::kParametersSubkey));
    key.SetString("PATH", s.directory);
    key.SetDword("TIMEOUT", waitLimitMs);
    return registry::text::WriteFile(s.directory + "/registry.reg", doc, &error);
}

}  // namespace

bool EnsureBoard(const BoardConfig& config, std::string& error) {
    State& s = Current();
    if (s.config && *s.config == config) {
        return true;
    }
    // Forgotten before anything is attempted: if a step below fails, the next call starts over
    // instead of trusting a half-changed board.
    s.config.reset();
    s.size = 0;
    if (!MakeDirectory(error) || !WriteRegistry(config.waitLimitMs, error)) {
        return false;
    }
    // kDefaultBoard gives "mode=inline;threads=1"; a threads value of 0 becomes "threads=auto".
    const std::string mode =
        std::string(config.mode == EmuMode::kInline ? "mode=inline" : "mode=threaded") +
        ";threads=" + (config.threads == 0 ? std::string("auto") : std::to_string(config.threads));
    if (vizi_emu_configure(mode.c_str()) != 0) {
        error = std::string("vizi_emu_configure(\"") + mode + "\") failed";
        return false;
    }
    if (const int code = ZOBAR_Libinit(0, 0); code != 0) {
        error = "ZOBAR_Libinit(0, 0) = " + std::to_string(code);
        return false;
    }
    s.config = config;
    return true;
}

bool EnsureSize(int n, std::string& error) {
    State& s = Current();
    if (!s.config) {
        error = "board not started";
        return false;
    }
    if (s.size == n) {
        return true;
    }
    // Cleared first so that a failed ZOBAR_Fftinit does not leave the previous size looking
    // current.
    s.size = 0;
    if (ZOBAR_Fftinit(n, 1) != 0) {
        error = "ZOBAR_Fftinit(" + std::to_string(n) + ", 1) failed";
        return false;
    }
    s.size = n;
    return true;
}

void RemoveBoardFiles() {
    State& s = Current();
    if (s.directory.empty()) {
        return;
    }
    std::error_code ec;
    fs::remove_all(s.directory, ec);
    s.directory.clear();
}

}  // namespace zadador_bench
