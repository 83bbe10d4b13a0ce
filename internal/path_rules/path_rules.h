// The rules of the library's configuration that the program, the install and
// the tests state as the library applies them: where the registry file lies
// by default, how the board program's path is composed from "PATH" and how
// long it may be, and the wait limit when "TIMEOUT" names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zadador::path_rules {

// The library's field for the board program's path, its terminator
// included: the composed path (PATH + the program's name) may have at most
// kMaxProgramPathChars characters.
inline constexpr std::size_t kProgramPathBytes = 70;
inline constexpr std::size_t kMaxProgramPathChars = kProgramPathBytes - 1;

// What the library appends to PATH for a board program variant: 0 loads
// brelmo.out, every other variant rurozaz.out.
inline constexpr std::string_view kProgramVariant0 = "\\dsp\\brelmo.out";
inline constexpr std::string_view kProgramOther = "\\dsp\\rurozaz.out";

constexpr std::string_view ProgramName(int variant) {
    return variant != 0 ? kProgramOther : kProgramVariant0;
}

// The longest PATH whose composed path fits: 54 characters for variant 0,
// 53 for the others.
constexpr std::size_t MaxFolderChars(int variant) {
    return kMaxProgramPathChars - ProgramName(variant).size();
}

// The path the library composes for a PATH and a variant.
std::string ComposeProgramPath(std::string_view folder, int variant);

// The composed path as the driver on Linux opens it, backslashes read as
// slashes.
std::string AsFile(std::string path);

// The wait limit in milliseconds when the registry gives no "TIMEOUT" dword.
inline constexpr std::uint32_t kDefaultWaitLimitMs = 30000;

// The registry file of a system install.
inline constexpr const char* kSystemRegistryFile = "/etc/zadador/registry.reg";

// The install's registry file for a library file at libraryPath:
// /etc/zadador/registry.reg for a library under /usr/lib or /lib (a system
// install), else <library's folder>/../etc/zadador/registry.reg.
std::string DefaultFileFor(std::string_view libraryPath);

// The folder an install's registry names as PATH for a library file at
// libraryPath: <prefix>/share/zadador, the prefix being the folder above the
// library's own (/usr for a system install). Empty when libraryPath names no
// folder.
std::string InstallFolderFor(std::string_view libraryPath);

}  // namespace zadador::path_rules
