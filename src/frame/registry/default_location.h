// Where the Linux registry file lies: the file named by ZADADOR_REGISTRY, or
// else the install's own configuration file, found from the place of the
// library's file (path_rules::DefaultFileFor), since the install prefix is
// chosen after compiling.
#pragma once

#include <string>

namespace zadador::registry {

// ZADADOR_REGISTRY when set and not empty, else DefaultFileFor() of the file
// holding this code (/etc/zadador/registry.reg when that cannot be found).
std::string RegistryFile();

}  // namespace zadador::registry
