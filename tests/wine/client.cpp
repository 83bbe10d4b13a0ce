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
//   zadador_wine_client names DEF  every name of the export list DEF found
//                                  by GetProcAddress, at its ordinal
//   zadador_wine_client stack      (32-bit x86) every exported function
//                                  leaves the stack pointer where the
//                                  client's ZADADOR_CALL says
//   zadador_wine_client stack-mismatch
//                                  (32-bit x86) the client is built for the
//                                  other convention than the DLL: every call
//                                  with arguments must show it
// A last argument DIR loads DIR\ZADADOR.dll (and the VIZI32.dll beside it)
// instead of the one beside the program.
//
// Exit status 0 when every check holds; each failed check is one line on
// stderr.
#include <windows.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "windows_registry.h"
#include "zadador/zadador.h"
#include "zadador_export_table.h"

namespace {

// The exports as the header declares them: ZADADOR_CALL for the library,
// VIZI_CALL for the emulator's control API.
using LibinitFn = int(ZADADOR_CALL*)(int, int);
using FftinitFn = int(ZADADOR_CALL*)(int, int);
using PowerFn = int(ZADADOR_CALL*)(float*, int);
using CommandFn = int(ZADADOR_CALL*)(int);
using ConfigureFn = int(VIZI_CALL*)(const char*);
using ResetFn = void(VIZI_CALL*)();
using CallCountFn = unsigned long long(VIZI_CALL*)();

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

    // folder empty: the ZADADOR.dll beside the program.
    bool Load(std::string folder) {
        if (folder.empty()) {
            zadador = LoadLibraryA("ZADADOR.dll");
        } else {
            for (char& c : folder) {
                c = c == '/' ? '\\' : c;
            }
            // The VIZI32.dll it imports comes from the same folder.
            zadador = LoadLibraryExA((folder + "\\ZADADOR.dll").c_str(), nullptr,
                                     LOAD_WITH_ALTERED_SEARCH_PATH);
        }
        Check(zadador != nullptr,
              "LoadLibrary(" + folder + "ZADADOR.dll), error " + std::to_string(GetLastError()));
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
    constexpr ULONGLONG kGaveUpWithin = 10000;
    DWORD limit = 0;
    DWORD bytes = sizeof limit;
    const bool installed =
        RegGetValueA(HKEY_LOCAL_MACHINE, zadador::winreg::kParametersKey, "TIMEOUT",
                     RRF_RT_REG_DWORD, nullptr, &limit, &bytes) == ERROR_SUCCESS;
    Check(installed && limit <= 1000,
          "an installed TIMEOUT of at most 1000 ms (scripts/windows-tests.sh sets 200), found " +
              (installed ? std::to_string(limit) : std::string("none")));
    for (const char* stall : {"stall=ack", "stall=busy"}) {
        lib.emuReset();
        Check(lib.libinit(0, 0) == 0, std::string(stall) + ": ZOBAR_Libinit");
        Check(lib.emuConfigure(stall) == 0, std::string(stall) + ": stalling the board");
        const ULONGLONG start = GetTickCount64();
        Check(lib.fftinit(256, 1) == 1, std::string(stall) + ": ZOBAR_Fftinit gives up");
        const ULONGLONG elapsed = GetTickCount64() - start;
        std::printf("%s: gave up after %llu ms, the limit is %lu ms\n", stall, elapsed, limit);
        // Generous both ways: a limit that is ignored means the 30 s
        // default; one that is not waited for at all gives up at once.
        Check(elapsed < kGaveUpWithin && 2 * elapsed >= limit,
              std::string(stall) + ": gave up after " + std::to_string(elapsed) +
                  " ms, the installed limit is " + std::to_string(limit) + " ms");
        const unsigned long long calls = lib.emuCalls();
        Check(lib.command(1) == 1 && lib.emuCalls() == calls,
              std::string(stall) + ": not ready after giving up, nothing reaches the board");
        lib.emuReset();
        Check(lib.libinit(0, 0) == 0 && lib.fftinit(256, 1) == 0,
              std::string(stall) + ": a new ZOBAR_Libinit recovers");
    }
}

// Every "NAME @ORDINAL" line of the export list: GetProcAddress finds NAME,
// and at the address of ORDINAL.
void NamesFound(Library& lib, const std::string& defPath) {
    std::ifstream def(defPath);
    Check(def.good(), "reading " + defPath);
    std::string line;
    int found = 0;
    while (std::getline(def, line)) {
        std::istringstream fields(line.substr(0, line.find(';')));
        std::string name;
        std::string ordinal;
        if (!(fields >> name >> ordinal) || ordinal.size() < 2 || ordinal[0] != '@') {
            continue;
        }
        const FARPROC byName = GetProcAddress(lib.zadador, name.c_str());
        const FARPROC byOrdinal =
            GetProcAddress(lib.zadador, MAKEINTRESOURCEA(std::stoi(ordinal.substr(1))));
        Check(byName != nullptr && byName == byOrdinal,
              "GetProcAddress(\"" + name + "\") gives the address of ordinal " + ordinal);
        ++found;
    }
    Check(found == ZADADOR_EXPORT_COUNT, std::to_string(found) + " names in " + defPath +
                                             ", the table has " +
                                             std::to_string(ZADADOR_EXPORT_COUNT));
    std::printf("names: %d found by name at their ordinals\n", found);
}

#if defined(__i386__)
// Calls fn with the 32-bit words args[0..count-1] pushed the C way (args[0]
// on top) and stores in *removed how many bytes the callee took off the
// stack: the stack pointer right after the call minus the one right before
// it, both read here, where no compiler-made epilogue can put it back. The
// stack pointer is restored whatever the callee did.
extern "C" int zadador_probe_call(const void* fn, const std::uint32_t* args, int count,
                                  std::int32_t* removed);
asm(R"(
    .text
    .globl _zadador_probe_call
_zadador_probe_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl %esp, %ebx
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

template <class T>
std::uint32_t Word(T value) {
    static_assert(sizeof(T) == 4, "every argument of the exports is one 32-bit word");
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
    } else {
        return std::bit_cast<std::uint32_t>(value);
    }
}

// The calls of one run and the ones whose stack pointer was off.
struct StackCheck {
    bool expectMismatch;
    int withArguments = 0;
    int off = 0;

    // fn(args...) through the probe. ZADADOR_CALL of this build of the
    // client says who removes the arguments: the callee (__stdcall) or the
    // caller (__cdecl).
    template <class Fn, class... A>
    int Call(const char* name, Fn fn, A... args) {
        static_assert(std::is_invocable_r_v<int, Fn, A...>);
        const std::uint32_t words[sizeof...(A) + 1] = {Word(args)..., 0};
        const std::int32_t expected = ZADADOR_X86_STDCALL ? 4 * sizeof...(A) : 0;
        std::int32_t removed = -1;
        const int result =
            zadador_probe_call(reinterpret_cast<const void*>(fn), words, sizeof...(A), &removed);
        const bool asExpected = removed == expected;
        if (sizeof...(A) > 0) {
            ++withArguments;
            off += asExpected ? 0 : 1;
        }
        if (!expectMismatch || sizeof...(A) == 0) {
            Check(asExpected, std::string(name) + ": the callee removed " +
                                  std::to_string(removed) + " bytes, " +
                                  (ZADADOR_X86_STDCALL ? "__stdcall" : "__cdecl") + " removes " +
                                  std::to_string(expected));
        } else {
            // The other convention: 4 bytes per argument too few or too many.
            Check(!asExpected && (removed == 0 || removed == 4 * int(sizeof...(A))),
                  std::string(name) + ": the mismatch shows as " + std::to_string(removed) +
                      " bytes removed");
        }
        return result;
    }
};

template <class Fn>
Fn Export(Library& lib, int ordinal) {
    const Fn fn = ByOrdinal<Fn>(lib.zadador, ordinal);
    Check(fn != nullptr, "ordinal " + std::to_string(ordinal));
    return fn;
}

// The ordinal of each C function of the export table, kOrdinal_NAME.
#define ZT_ORDINAL(ordinal, name, params, args) constexpr int kOrdinal_##name = ordinal;
ZADADOR_EXPORTED_FUNCTIONS(ZT_ORDINAL)
#undef ZT_ORDINAL

// The function at NAME's ordinal, of the type zadador.h declares for NAME.
#define ZT_EXPORT(lib, name) Export<decltype(&name)>(lib, kOrdinal_##name)

// Every exported function, once, on a started library of N = 16 (arrays of
// 2N*N floats and more), in an order that keeps the board usable.
void StackPointers(Library& lib, bool expectMismatch) {
    constexpr int n = 16;
    std::vector<float> a(2 * n * n + 8, 0.5f);
    std::vector<float> b(2 * n * n + 8, 0.25f);
    const float* in1 = a.data();
    const float* in2 = b.data();
    float value = 0.0f;
    StackCheck s{expectMismatch};
    Check(s.Call("ZOBAR_Libinit", ZT_EXPORT(lib, ZOBAR_Libinit), 0, 0) == 0, "ZOBAR_Libinit(0, 0)");
    Check(s.Call("ZOBAR_Fftinit", ZT_EXPORT(lib, ZOBAR_Fftinit), n, 1) == 0,
          "ZOBAR_Fftinit(16, 1)");
    s.Call("ZOBAR_SetScalar", ZT_EXPORT(lib, ZOBAR_SetScalar), 1.5f);
    s.Call("ZOBAR_GetScalar", ZT_EXPORT(lib, ZOBAR_GetScalar), &value);
    s.Call("ZOBAR_SetRealDatas", ZT_EXPORT(lib, ZOBAR_SetRealDatas), 0, n, in1);
    s.Call("ZOBAR_SetCplxDatas1", ZT_EXPORT(lib, ZOBAR_SetCplxDatas1), 0, n, in1);
    s.Call("ZOBAR_SetCplxDatas1S", ZT_EXPORT(lib, ZOBAR_SetCplxDatas1S), 0, 4, in1);
    s.Call("ZOBAR_SetCplxDatas2", ZT_EXPORT(lib, ZOBAR_SetCplxDatas2), 0, n, in1, in2);
    s.Call("ZOBAR_SetCplxDatas2S", ZT_EXPORT(lib, ZOBAR_SetCplxDatas2S), 0, 4, in1, in2);
    s.Call("ZOBAR_GetRealDatas", ZT_EXPORT(lib, ZOBAR_GetRealDatas), 0, n, a.data());
    s.Call("ZOBAR_GetCplxDatas1", ZT_EXPORT(lib, ZOBAR_GetCplxDatas1), 0, n, a.data());
    s.Call("ZOBAR_GetCplxDatas1S", ZT_EXPORT(lib, ZOBAR_GetCplxDatas1S), 0, 4, a.data());
    s.Call("ZOBAR_GetCplxDatas2", ZT_EXPORT(lib, ZOBAR_GetCplxDatas2), 0, n, a.data(), b.data());
    s.Call("ZOBAR_GetCplxDatas2S", ZT_EXPORT(lib, ZOBAR_GetCplxDatas2S), 0, 4, a.data(), b.data());
    const std::vector<float> table(n, 1.0f);
    const float* tableIn = table.data();
    s.Call("ZOBAR_SetFilter", ZT_EXPORT(lib, ZOBAR_SetFilter), tableIn);
    s.Call("ZOBAR_SetWindow", ZT_EXPORT(lib, ZOBAR_SetWindow), tableIn);
    s.Call("ZOBAR_EjectWindow", ZT_EXPORT(lib, ZOBAR_EjectWindow));
    s.Call("ZOBAR_Rfft", ZT_EXPORT(lib, ZOBAR_Rfft), a.data());
    s.Call("ZOBAR_Cfft", ZT_EXPORT(lib, ZOBAR_Cfft), a.data());
    s.Call("ZOBAR_Ifft", ZT_EXPORT(lib, ZOBAR_Ifft), a.data());
    s.Call("ZOBAR_R_Logpower", ZT_EXPORT(lib, ZOBAR_R_Logpower), a.data(), 1);
    s.Call("ZOBAR_C_Logpower", ZT_EXPORT(lib, ZOBAR_C_Logpower), a.data(), 1);
    s.Call("ZOBAR_R_Power", ZT_EXPORT(lib, ZOBAR_R_Power), a.data(), 1);
    s.Call("ZOBAR_C_Power", ZT_EXPORT(lib, ZOBAR_C_Power), a.data(), 1);
    s.Call("ZOBAR_PeakScan", ZT_EXPORT(lib, ZOBAR_PeakScan), in2, &value);
    s.Call("ZOBAR_2D_Rfft", ZT_EXPORT(lib, ZOBAR_2D_Rfft), a.data(), 0);
    s.Call("ZOBAR_2D_Cfft", ZT_EXPORT(lib, ZOBAR_2D_Cfft), a.data(), 1);
    s.Call("ZOBAR_2D_Ifft", ZT_EXPORT(lib, ZOBAR_2D_Ifft), a.data(), 1);
    s.Call("ZOBAR_OverAll", ZT_EXPORT(lib, ZOBAR_OverAll), in2, &value);
    s.Call("ZOBAR_POverAll", ZT_EXPORT(lib, ZOBAR_POverAll), in2, &value, 1, 2);
    s.Call("ZOBAR_2D_Cross_corr", ZT_EXPORT(lib, ZOBAR_2D_Cross_corr), a.data(), b.data());
    Check(s.Call("voDUZADAZ", ZT_EXPORT(lib, voDUZADAZ)) == 42, "voDUZADAZ returns 42");
    s.Call("ZOBAR_Command", ZT_EXPORT(lib, ZOBAR_Command), 1);
    std::printf("stack: %s client, %d calls with arguments, %d with the stack pointer off\n",
                ZADADOR_X86_STDCALL ? "__stdcall" : "__cdecl", s.withArguments, s.off);
    Check(s.withArguments == 31, "31 exported functions with arguments checked");
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool stackMode = mode == "stack" || mode == "stack-mismatch";
    const int fixed = mode == "names" ? 3 : 2;
    if ((mode != "power" && mode != "registry" && mode != "stall" && mode != "names" &&
         !stackMode) ||
        argc < fixed || argc > fixed + 1) {
        std::fprintf(stderr,
                     "usage: %s power|registry|stall|names DEF|stack|stack-mismatch [DIR]\n",
                     argv[0]);
        return 2;
    }
#if !defined(__i386__)
    if (stackMode) {
        std::fprintf(stderr, "%s: the stack modes are for 32-bit x86\n", argv[0]);
        return 2;
    }
#endif
    const std::string folder = argc > fixed ? argv[fixed] : "";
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
    if (!lib.Load(folder)) {
        return 1;
    }
    if (mode == "power") {
        PowerSpectrum(lib);
    } else if (mode == "names") {
        NamesFound(lib, argv[2]);
#if defined(__i386__)
    } else if (stackMode) {
        StackPointers(lib, mode == "stack-mismatch");
#endif
    } else if (mode == "stall") {
        StalledBoard(lib);
    } else {
        zadador::winreg::KeySnapshot snapshot;
        RegistryCases(lib, dir);
    }
    return g_failures == 0 ? 0 : 1;
}
