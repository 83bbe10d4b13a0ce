#include "library_fixture.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "frame/registry/registry.h"
#include "platform_hook.h"
#include "registry_text/registry_writer.h"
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
        // The snapshot goes before the lock, so the key is put back while the lock is still held.
        g_registrySnapshot.reset();
        g_registryLock.reset();
    }
};

void HoldRegistry() {
    // A static is initialised once, so the listener is appended once however many tests write;
    // gtest owns it from then on.
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new RegistryRelease);
        return true;
    }();
    (void)listening;
    // Later writes in the same test skip this; a second snapshot would take the test's own values
    // for the original ones.
    if (g_registryLock == nullptr) {
        g_registryLock = std::make_unique<winreg::RegistryLock>();
        g_registrySnapshot = std::make_unique<winreg::KeySnapshot>();
    }
}
#else
// The folder of the test's registry file, made by the first write.
std::string g_folder;

void RemoveRegistryFolder() {
    if (g_folder.empty()) {
        return;
    }
    for (const char* name : {"/registry.reg", "/registry.reg.new"}) {
        std::remove((g_folder + name).c_str());
    }
    // rmdir removes only an empty folder, hence the files first. Clearing the name makes the next
    // test create a new folder.
    rmdir(g_folder.c_str());
    g_folder.clear();
}

class RegistryRemoval : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { RemoveRegistryFolder(); }
    // Catches a folder made outside any test; after an ordinary test the name is already empty and
    // the call returns at once.
    void OnTestProgramEnd(const ::testing::UnitTest&) override { RemoveRegistryFolder(); }
};
#endif

// Makes the registry hold what text (header included) says.
void WriteText(const std::string& text) {
#ifdef _WIN32
    HoldRegistry();
    EXPECT_TRUE(winreg::WriteParametersFromText(text)) << "cannot write to the registry:\n" << text;
#else
    const std::string path = RegistryFileForTest();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check below also sees a write that fails only then.
    out.close();
    EXPECT_TRUE(out) << "cannot write " << path;
#endif
}

}  // namespace

#ifndef _WIN32
std::string RegistryFileForTest() {
    static const bool listening = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new RegistryRemoval);
        return true;
    }();
    (void)listening;
    if (g_folder.empty()) {
        char dir[] = "/tmp/zadador-unit-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return "/nonexistent/registry.reg";
        }
        g_folder = dir;
    }
    const std::string path = g_folder + "/registry.reg";
    // Set on every call, so a test that has changed the variable gets its own file back.
    setenv("ZADADOR_REGISTRY", path.c_str(), 1);
    return path;
}
#endif

void WriteRegistry(const std::string& body) {
    WriteText(std::string(registry::kTextHeader) + "\n\n" + body);
}

void WritePathRegistry(const std::string& directory, const std::string& extra) {
    registry::text::Document doc;
    doc.Add(kNtKey).SetString("PATH", directory);
    std::string text;
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(registry::text::Format(doc, text));
    // The NT key is the last section of the text, so the extra lines become values of that key.
    WriteText(text + extra + (extra.empty() ? "" : "\n"));
}

void LibraryTest::SetUp() {
    driver.Reset();
    WritePathRegistry("d:\\work");
#ifndef _WIN32
    // Set here and again in TearDown, so a platform reported by one test does not reach the next.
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
