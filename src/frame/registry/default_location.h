// Where the Linux registry file lies: the file named by ZADADOR_REGISTRY, or
// else the install's own configuration file, found from the place of the
// library's file, since the install prefix is chosen after compiling.
#pragma once

#include <string>
#include <string_view>

namespace zadador::registry {

// The install's registry file for a library file at libraryPath:
// /etc/zadador/registry.reg for a library under /usr/lib or /lib (a system
// install), else <library's folder>/../etc/zadador/registry.reg.
std::string DefaultFileFor(std::string_view libraryPath);

// ZADADOR_REGISTRY when set and not empty, else DefaultFileFor() of the file
// holding this code (/etc/zadador/registry.reg when that cannot be found).
std::string RegistryFile();

}  // namespace zadador::registry
