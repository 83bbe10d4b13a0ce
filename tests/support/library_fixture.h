// Unit-test fixture: the library over the recording driver, with a registry
// file of the test's own.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "recording_driver.h"
#include "registry_text/registry_text.h"

namespace zadador::testing {

// The two keys the library reads, as the registry export syntax names them.
inline const std::string kNtKey = registry::MachineKeyName(registry::kParametersSubkey);
inline const std::string kOtherKey = registry::MachineKeyName(registry::kOtherSubkey);

// Writes a registry file with the given lines under the header and points
// ZADADOR_REGISTRY at it. On Windows the lines go into the real registry key
// instead (windows_registry.h). The file and its folder are removed when the
// test ends, passed or failed.
void WriteRegistry(const std::string& body);

#ifndef _WIN32
// The name of the test's registry file (in a folder of its own, removed with
// whatever lies at this name when the test ends), ZADADOR_REGISTRY pointing
// at it.
std::string RegistryFileForTest();
#endif

// A registry whose NT key holds "PATH"=directory (and, when given, a TIMEOUT
// line such as "\"TIMEOUT\"=dword:00000032").
void WritePathRegistry(const std::string& directory, const std::string& extra = "");

class LibraryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // ZOBAR_Libinit(0, 0) and ZOBAR_Fftinit(size, 1) on the standard board,
    // then an empty record.
    void StartSized(int size);
    // ZOBAR_Libinit(0, 0) only.
    void Start();

    RecordingDriver& driver = RecordingDriver::Get();
};

}  // namespace zadador::testing
