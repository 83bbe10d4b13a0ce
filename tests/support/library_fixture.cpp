#include "library_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "frame/registry.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

std::string RegistryFile() {
    static const std::string path = [] {
        char dir[] = "/tmp/zadador-unit-XXXXXX";
        const char* made = mkdtemp(dir);
        return std::string(made != nullptr ? made : "/tmp") + "/registry.reg";
    }();
    return path;
}

}  // namespace

void WriteRegistry(const std::string& body) {
    const std::string path = RegistryFile();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\n\n"
        << body;
    setenv("ZADADOR_REGISTRY", path.c_str(), 1);
}

void WritePathRegistry(const std::string& directory, const std::string& extra) {
    std::string escaped;
    for (const char c : directory) {
        if (c == '\\' || c == '"') {
            escaped.push_back('\\');
        }
        escaped.push_back(c);
    }
    WriteRegistry(std::string("[") + kNtKey + "]\n\"PATH\"=\"" + escaped + "\"\n" + extra +
                  (extra.empty() ? "" : "\n"));
}

void LibraryTest::SetUp() {
    driver.Reset();
    WritePathRegistry("d:\\work");
    registry::ReportPlatformForTesting(registry::kPlatformNt);
    // Each test starts with nothing ready: a start-up refused before any
    // driver call.
    ZOBAR_Libinit(99, 0);
}

void LibraryTest::TearDown() {
    registry::ReportPlatformForTesting(registry::kPlatformNt);
}

void LibraryTest::Start() {
    ASSERT_EQ(ZOBAR_Libinit(0, 0), 0);
    driver.ClearRecord();
}

void LibraryTest::StartSized(int size) {
    ASSERT_EQ(ZOBAR_Libinit(0, 0), 0);
    ASSERT_EQ(ZOBAR_Fftinit(size, 1), 0);
    driver.ClearRecord();
}

}  // namespace zadador::testing
