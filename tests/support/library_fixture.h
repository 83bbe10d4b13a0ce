// Unit-test fixture: the library over the recording driver, with a registry
// file of the test's own.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "recording_driver.h"

namespace zadador::testing {

inline constexpr const char* kNtKey =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters";
inline constexpr const char* kOtherKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ulmbright\\KORRIN Sonavis\\Settings";

// Writes a registry file with the given lines under the header and points
// ZADADOR_REGISTRY at it. On Windows the lines go into the real registry key
// instead (windows_registry.h).
void WriteRegistry(const std::string& body);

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
