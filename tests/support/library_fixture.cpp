#include "library_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "frame/registry/registry.h"
#include "windows_registry.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

#ifdef _WIN32
// The real registry key: held from a test's first write to the end of the
// test, and left as found.
std::unique_ptr<winreg::RegistryLock> g_registryLock;
std::unique_ptr<winreg::KeySnapshot> g_registrySnapshot;

class RegistryRelease : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        g_registrySnapshot.reset();
        g_registryLock.reset();
    }
};

void HoldRegistry() {
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new RegistryRelease);
        return true;
    }();
    (void)listening;
    if (g_registryLock == nullptr) {
        g_registryLock = std::make_unique<winreg::RegistryLock>();
        g_registrySnapshot = std::make_unique<winreg::KeySnapshot>();
    }
}
#else
std::string RegistryFile() {
    static const std::string path = [] {
        char dir[] = "/tmp/zadador-unit-XXXXXX";
        const char* made = mkdtemp(dir);
        return std::string(made != nullptr ? made : "/tmp") + "/registry.reg";
    }();
    return path;
}
#endif

}  // namespace

void WriteRegistry(const std::string& body) {
#ifdef _WIN32
    HoldRegistry();
    EXPECT_TRUE(winreg::WriteParametersFromText(body)) << "cannot write to the registry:\n" << body;
#else
    const std::string path = RegistryFile();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "Windows Registry Editor Version 5.00\n\n"
        << body;
    setenv("ZADADOR_REGISTRY", path.c_str(), 1);
#endif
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
#ifndef _WIN32
    registry::ReportPlatformForTesting(registry::kPlatformNt);
#endif
    // Each test starts with nothing ready: a start-up refused before any
    // driver call.
    ZOBAR_Libinit(99, 0);
}

void LibraryTest::TearDown() {
#ifndef _WIN32
    registry::ReportPlatformForTesting(registry::kPlatformNt);
#endif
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
