// Where the library looks for the registry file when ZADADOR_REGISTRY names
// none: beside the install the library belongs to.
#include "frame/registry/default_location.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include "path_rules/path_rules.h"

namespace zadador::registry {
namespace {

struct LocationCase {
    const char* library;
    const char* file;
};

class DefaultLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(DefaultLocationTest, FollowsTheLibrarysFolder) {
    EXPECT_EQ(path_rules::DefaultFileFor(GetParam().library), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Installs, DefaultLocationTest,
    ::testing::Values(
        // A system install keeps its configuration in /etc.
        LocationCase{"/usr/lib/x86_64-linux-gnu/libzadador.so.1", "/etc/zadador/registry.reg"},
        LocationCase{"/usr/lib/libzadador.so.1", "/etc/zadador/registry.reg"},
        LocationCase{"/lib/x86_64-linux-gnu/libzadador.so.1", "/etc/zadador/registry.reg"},
        LocationCase{"/usr/lib64/libzadador.so.1", "/etc/zadador/registry.reg"},
        // Any other prefix has its own etc/ beside lib/.
        LocationCase{"/usr/local/lib/libzadador.so.1",
                     "/usr/local/lib/../etc/zadador/registry.reg"},
        LocationCase{"/opt/zadador/lib/libzadador.so.1",
                     "/opt/zadador/lib/../etc/zadador/registry.reg"},
        LocationCase{"/usr/library/libzadador.so.1", "/usr/library/../etc/zadador/registry.reg"},
        LocationCase{"lib/libzadador.so.1", "lib/../etc/zadador/registry.reg"},
        LocationCase{"libzadador.so.1", "./../etc/zadador/registry.reg"}));

// The environment variable wins over the library's own place.
TEST(RegistryFileTest, EnvironmentOverridesTheDefault) {
    const char* saved = getenv("ZADADOR_REGISTRY");
    const std::string before = saved != nullptr ? saved : "";
    setenv("ZADADOR_REGISTRY", "/somewhere/else.reg", 1);
    const std::string named = RegistryFile();
    setenv("ZADADOR_REGISTRY", "", 1);
    const std::string fallback = RegistryFile();
    if (saved != nullptr) {
        setenv("ZADADOR_REGISTRY", before.c_str(), 1);
    } else {
        unsetenv("ZADADOR_REGISTRY");
    }
    EXPECT_EQ(named, "/somewhere/else.reg");
    EXPECT_NE(fallback, "/somewhere/else.reg");
    EXPECT_NE(fallback.find("etc/zadador/registry.reg"), std::string::npos);
}

}  // namespace
// The folder an install's registry names as PATH, for the library of each
// kind of install: what doctor compares PATH with.
TEST(InstallFolderTest, IsTheShareFolderOfTheLibrarysPrefix) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libzadador.so.1", "/usr/share/zadador"},
        {"/lib/x86_64-linux-gnu/libzadador.so.1", "/usr/share/zadador"},
        {"/opt/zadador/lib/libzadador.so.1", "/opt/zadador/share/zadador"},
        {"/home/me/prefix/lib/libzadador.so.1.0.0", "/home/me/prefix/share/zadador"},
        {"libzadador.so.1", ""},
    };
    for (const auto& [library, folder] : cases) {
        EXPECT_EQ(path_rules::InstallFolderFor(library), folder) << library;
    }
}

// The limit's one definition and the folder limits derived from it, as
// every statement of them (doctor, the install, the documentation) gives
// them.
TEST(PathLimitTest, FolderLimitsFollowFromTheComposedPath) {
    EXPECT_EQ(path_rules::kMaxProgramPathChars, 69u);
    EXPECT_EQ(path_rules::MaxFolderChars(0), 54u);
    EXPECT_EQ(path_rules::MaxFolderChars(1), 53u);
}

}  // namespace zadador::registry
