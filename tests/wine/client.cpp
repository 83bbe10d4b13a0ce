// client.cpp - an application's use of ZADADOR.dll: loaded with
// LoadLibrary, its functions found by ordinal, the board program found
// through the real registry (the installed PATH value), on the emulated
// board of VIZI32.dll.
//
//   zadador_wine_client power      power spectrum of a sine: the peak bin
//   zadador_wine_client registry   ZOBAR_Libinit against each kind of
//                                  registry value, through the real registry
//   zadador_wine_client stall      a board that stops answering, bounded by
//                                  the installed TIMEOUT value
//
// Exit status 0 when every check holds; each failed check is one line on
// stderr.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "windows_registry.h"

namespace {

using LibinitFn = int (*)(int, int);
using FftinitFn = int (*)(int, int);
using PowerFn = int (*)(float*, int);
using CommandFn = int (*)(int);
using ConfigureFn = int (*)(const char*);
using ResetFn = void (*)();
using CallCountFn = unsigned long long (*)();

int g_failures = 0;

void Check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++g_failures;
    }
}

template <typename Fn>
Fn ByOrdinal(HMODULE module, int ordinal) {
    // GetProcAddress hands out every export as FARPROC.
    return reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))));
}

template <typename Fn>
Fn ByName(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct Library {
    HMODULE zadador = nullptr;
    HMODULE vizi32 = nullptr;
    LibinitFn libinit = nullptr;
    FftinitFn fftinit = nullptr;
    PowerFn rPower = nullptr;
    CommandFn command = nullptr;
    ConfigureFn emuConfigure = nullptr;
    ResetFn emuReset = nullptr;
    CallCountFn emuCalls = nullptr;

    bool Load() {
        zadador = LoadLibraryA("ZADADOR.dll");
        Check(zadador != nullptr,
              "LoadLibrary(ZADADOR.dll), error " + std::to_string(GetLastError()));
        if (zadador == nullptr) {
            return false;
        }
        libinit = ByOrdinal<LibinitFn>(zadador, 1);
        fftinit = ByOrdinal<FftinitFn>(zadador, 2);
        command = ByOrdinal<CommandFn>(zadador, 3);
        rPower = ByOrdinal<PowerFn>(zadador, 24);
        Check(libinit != nullptr && fftinit != nullptr && command != nullptr && rPower != nullptr,
              "ordinals 1, 2, 3 and 24 of ZADADOR.dll");
        // ZADADOR.dll's import brought the driver in; its control API is
        // exported by name.
        vizi32 = GetModuleHandleA("VIZI32.dll");
        Check(vizi32 != nullptr, "VIZI32.dll loaded along with ZADADOR.dll");
        if (vizi32 != nullptr) {
            emuConfigure = ByName<ConfigureFn>(vizi32, "vizi_emu_configure");
            emuReset = ByName<ResetFn>(vizi32, "vizi_emu_reset");
            emuCalls = ByName<CallCountFn>(vizi32, "vizi_emu_call_count");
        }
        Check(emuConfigure != nullptr && emuReset != nullptr && emuCalls != nullptr,
              "the emulator's control API in VIZI32.dll");
        return libinit && fftinit && command && rPower && emuConfigure && emuReset && emuCalls;
    }
};

// The installed PATH value: the folder holding dsp\brelmo.out.
std::string InstalledDirectory() {
    char value[256] = {};
    DWORD bytes = sizeof value - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, zadador::winreg::kParametersKey, "PATH", RRF_RT_REG_SZ,
                     nullptr, value, &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return value;
}

std::string KeyLine() {
    return std::string("[HKEY_LOCAL_MACHINE\\") + zadador::winreg::kParametersKey + "]\n";
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// The bytes of text, without a terminator, as hex:... or hex(T):...
std::string HexBytes(const std::string& text) {
    std::string out;
    char byte[4];
    for (const char c : text) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
        if (!out.empty()) {
            out.push_back(',');
        }
        out.append(byte);
    }
    return out;
}

// A sine of 37 cycles over 1024 samples: the power spectrum peaks at bin 37.
int PowerSpectrum(Library& lib) {
    constexpr int n = 1024;
    constexpr int cycles = 37;
    Check(lib.libinit(0, 0) == 0, "ZOBAR_Libinit(0, 0) with the installed PATH value");
    Check(lib.fftinit(n, 1) == 0, "ZOBAR_Fftinit(1024, 1)");
    std::vector<float> data(2 * n, 0.0f);
    for (int i = 0; i < n; ++i) {
        data[i] = static_cast<float>(std::sin(2 * std::numbers::pi * cycles * i / n));
    }
    Check(lib.rPower(data.data(), 1) == 0, "ZOBAR_R_Power");
    int peak = 0;
    for (int k = 1; k <= n / 2; ++k) {
        if (data[k] > data[peak]) {
            peak = k;
        }
    }
    float rest = 0.0f;
    for (int k = 0; k <= n / 2; ++k) {
        if (k != peak) {
            rest = std::fmax(rest, data[k]);
        }
    }
    Check(peak == cycles, "peak at bin " + std::to_string(peak) + ", the sine is at bin 37");
    Check(data[peak] > 0.0f && rest < 1e-3f * data[peak],
          "the other bins stay below 1e-3 of the peak (" + std::to_string(rest) + " vs " +
              std::to_string(data[peak]) + ")");
    // The mirrored half repeats the spectrum: bin n - 37 carries the peak.
    Check(data[n - cycles] == data[cycles], "mirrored peak at bin 1024 - 37");
    std::printf("power spectrum: peak at bin %d, %g; largest other bin %g\n", peak, data[peak],
                rest);
    return 0;
}

struct RegistryCase {
    const char* name;
    std::string body;   // registry export text of the key
    int libinit;        // ZOBAR_Libinit(0, 0)
    bool driverCalled;  // whether it reached the driver at all
};

int RegistryCases(Library& lib, const std::string& dir) {
    const std::string key = KeyLine();
    const std::string path69(69, 'p');
    const std::string path70(70, 'p');
    // The longest folder variant 0 can use is 54 characters: 69 are read
    // but leave no room for "\dsp\brelmo.out".
    const RegistryCase cases[] = {
        {"key missing", "", 5, false},
        {"value missing", key + "\"TIMEOUT\"=dword:00007530\n", 5, false},
        {"70 characters", key + "\"PATH\"=\"" + path70 + "\"\n", 5, false},
        {"69 characters", key + "\"PATH\"=\"" + path69 + "\"\n", 5, false},
        {"string", key + "\"PATH\"=\"" + Escaped(dir) + "\"\n", 0, true},
        {"string without terminator", key + "\"PATH\"=hex(1):" + HexBytes(dir) + "\n", 0, true},
        {"binary without terminator", key + "\"PATH\"=hex:" + HexBytes(dir) + "\n", 0, true},
        {"binary with terminator", key + "\"PATH\"=hex:" + HexBytes(dir) + ",00\n", 0, true},
        {"folder that is not there", key + "\"PATH\"=\"" + Escaped(dir) + "\\\\nowhere\"\n", 5,
         true},
    };
    for (const RegistryCase& c : cases) {
        Check(zadador::winreg::WriteParametersFromText(c.body),
              std::string(c.name) + ": writing the registry");
        lib.emuReset();
        const int result = lib.libinit(0, 0);
        Check(result == c.libinit, std::string(c.name) + ": ZOBAR_Libinit gave " +
                                       std::to_string(result) + ", expected " +
                                       std::to_string(c.libinit));
        const unsigned long long calls = lib.emuCalls();
        Check((calls != 0) == c.driverCalled,
              std::string(c.name) + ": " + std::to_string(calls) + " driver calls");
        // Not ready after a failed start: nothing reaches the board.
        if (c.libinit != 0) {
            Check(lib.command(1) == 1 && lib.emuCalls() == calls,
                  std::string(c.name) + ": ZOBAR_Command refused without driver calls");
        }
    }

    // TIMEOUT as a DWORD bounds the wait on a board that stops answering;
    // as text it is not a limit (the default applies), which the unit tests
    // see through the limit the library keeps.
    Check(zadador::winreg::WriteParametersFromText(key + "\"PATH\"=\"" + Escaped(dir) +
                                                   "\"\n\"TIMEOUT\"=dword:00000064\n"),
          "TIMEOUT: writing the registry");
    lib.emuReset();
    Check(lib.libinit(0, 0) == 0, "TIMEOUT: ZOBAR_Libinit");
    Check(lib.emuConfigure("stall=ack") == 0, "TIMEOUT: stalling the board");
    Check(lib.fftinit(256, 1) == 1, "TIMEOUT: ZOBAR_Fftinit gives up on a stalled board");
    const unsigned long long calls = lib.emuCalls();
    Check(lib.command(1) == 1 && lib.emuCalls() == calls,
          "TIMEOUT: not ready after giving up, nothing reaches the board");
    lib.emuReset();
    Check(lib.libinit(0, 0) == 0 && lib.fftinit(256, 1) == 0,
          "TIMEOUT: a new ZOBAR_Libinit recovers");
    std::printf("registry: %zu cases and the wait limit checked\n", std::size(cases));
    return 0;
}

// The wait limit as installed (scripts/windows-tests.sh sets TIMEOUT with
// wine reg add before this mode runs): a board that never acknowledges, and
// one that holds busy, each make the waiting call give up, leave the library
// refusing work without driver calls, and a new ZOBAR_Libinit recovers.
void StalledBoard(Library& lib) {
    for (const char* stall : {"stall=ack", "stall=busy"}) {
        lib.emuReset();
        Check(lib.libinit(0, 0) == 0, std::string(stall) + ": ZOBAR_Libinit");
        Check(lib.emuConfigure(stall) == 0, std::string(stall) + ": stalling the board");
        const ULONGLONG start = GetTickCount64();
        Check(lib.fftinit(256, 1) == 1, std::string(stall) + ": ZOBAR_Fftinit gives up");
        std::printf("%s: gave up after %llu ms\n", stall, GetTickCount64() - start);
        const unsigned long long calls = lib.emuCalls();
        Check(lib.command(1) == 1 && lib.emuCalls() == calls,
              std::string(stall) + ": not ready after giving up, nothing reaches the board");
        lib.emuReset();
        Check(lib.libinit(0, 0) == 0 && lib.fftinit(256, 1) == 0,
              std::string(stall) + ": a new ZOBAR_Libinit recovers");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "power" && mode != "registry" && mode != "stall") {
        std::fprintf(stderr, "usage: %s power|registry|stall\n", argv[0]);
        return 2;
    }
    // The key is shared with every other test program of the prefix.
    zadador::winreg::RegistryLock lock;
    const std::string dir = InstalledDirectory();
    if (dir.empty()) {
        std::fprintf(stderr,
                     "FAILED: no PATH value under HKLM\\%s (scripts/windows-tests.sh sets it with "
                     "wine reg add)\n",
                     zadador::winreg::kParametersKey);
        return 1;
    }
    std::printf("installed PATH: %s\n", dir.c_str());
    Library lib;
    if (!lib.Load()) {
        return 1;
    }
    if (mode == "power") {
        PowerSpectrum(lib);
    } else if (mode == "stall") {
        StalledBoard(lib);
    } else {
        zadador::winreg::KeySnapshot snapshot;
        RegistryCases(lib, dir);
    }
    return g_failures == 0 ? 0 : 1;
}
