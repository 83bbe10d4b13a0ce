// Finding the board program's directory: the registry file of the Linux
// build, the key chosen by the platform, and every way the value can be
// unusable.
#include "frame/registry/registry.h"

#include <cstring>

#include "board/wait_limit.h"
#include "frame/board_context.h"
#include "frame/initialisation.h"
#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::IsEmpty;

class ConfiguredPathTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        std::strcpy(Board().programPath, "untouched");
    }
};

struct RegistryCase {
    const char* name;
    std::string body;  // below the header line
    int result;        // of ReadConfiguredPath
    const char* path;  // programPath afterwards
};

class RegistryFileTest : public ConfiguredPathTest,
                         public ::testing::WithParamInterface<RegistryCase> {};

#ifdef _WIN32
// Cases of a malformed Linux registry file: the Windows registry has no text
// to get wrong.
bool FileSyntaxOnly(const std::string& name) {
    for (const char* only : {"MalformedHeader", "MalformedValue", "MalformedEscape",
                             "UnclosedString", "UnclosedKey", "BadHexByte", "BadDword"}) {
        if (name == only) {
            return true;
        }
    }
    return false;
}
#endif

TEST_P(RegistryFileTest, ReadsThePathValue) {
    const RegistryCase& c = GetParam();
#ifdef _WIN32
    if (FileSyntaxOnly(c.name)) {
        GTEST_SKIP() << "syntax of the Linux registry file; Windows reads the real registry";
    }
#endif
    WriteRegistry(c.body);
    EXPECT_EQ(ReadConfiguredPath(), c.result);
    EXPECT_STREQ(Board().programPath, c.path);
}

const std::string kKey = std::string("[") + kNtKey + "]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryFileTest,
    ::testing::Values(
        RegistryCase{"Plain", kKey + "\"PATH\"=\"/opt/zadador\"\n", 0, "/opt/zadador"},
        RegistryCase{"Escapes", kKey + "\"PATH\"=\"c:\\\\a \\\"b\\\"\"\n", 0, "c:\\a \"b\""},
        RegistryCase{"KeyAndValueNamesIgnoreCase",
                     "[hkey_local_machine\\SYSTEM\\currentcontrolset\\services\\rizeva\\zadador\\"
                     "PARAMETERS]\n\"path\"=\"/x\"\n",
                     0, "/x"},
        RegistryCase{"CommentsAndOtherKeys",
                     "; a comment\n[HKEY_LOCAL_MACHINE\\Other]\n\"PATH\"=\"/wrong\"\n\n" + kKey +
                         "\"Other\"=dword:00000001\n\"PATH\"=\"/right\"\n",
                     0, "/right"},
        RegistryCase{"CarriageReturns", kKey + "\"PATH\"=\"/crlf\"\r\n", 0, "/crlf"},
        RegistryCase{"LastValueWins", kKey + "\"PATH\"=\"/a\"\n\"PATH\"=\"/b\"\n", 0, "/b"},
        RegistryCase{"KeyMissing", "[HKEY_LOCAL_MACHINE\\Elsewhere]\n\"PATH\"=\"/x\"\n", 1,
                     "untouched"},
        RegistryCase{"ValueMissing", kKey + "\"Other\"=\"/x\"\n", 1, "c:\\korrin\\sonlib\\dsp"},
        RegistryCase{"DeletedValue", kKey + "\"PATH\"=\"/x\"\n\"PATH\"=-\n", 1,
                     "c:\\korrin\\sonlib\\dsp"},
        // 69 characters and the terminator fill the 70 bytes exactly.
        RegistryCase{"SixtyNineCharacters", kKey + "\"PATH\"=\"" + std::string(69, 'p') + "\"\n", 0,
                     "ppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp"},
        RegistryCase{"SeventyCharacters", kKey + "\"PATH\"=\"" + std::string(70, 'p') + "\"\n", 1,
                     "c:\\korrin\\sonlib\\dsp"},
        // Stored without a terminator: the bytes read are the text.
        RegistryCase{"Unterminated", kKey + "\"PATH\"=hex(1):2f,61,62\n", 0, "/ab"},
        RegistryCase{"UnterminatedContinued", kKey + "\"PATH\"=hex:2f,61,\\\n  62,63\n", 0, "/abc"},
        RegistryCase{"UnterminatedFillingTheField",
                     kKey + "\"PATH\"=hex:" +
                         [] {
                             std::string bytes;
                             for (int i = 0; i < 70; ++i) bytes += i == 0 ? "61" : ",61";
                             return bytes;
                         }() +
                         "\n",
                     1, "c:\\korrin\\sonlib\\dsp"},
        RegistryCase{"EmptyBinary", kKey + "\"PATH\"=hex:\n", 0, ""},
        RegistryCase{"MalformedHeader", "not a registry\n" + kKey + "\"PATH\"=\"/x\"\n", 1,
                     "untouched"},
        RegistryCase{"MalformedValue", kKey + "\"PATH\"=/x\n", 1, "untouched"},
        RegistryCase{"MalformedEscape", kKey + "\"PATH\"=\"a\\qb\"\n", 1, "untouched"},
        RegistryCase{"UnclosedString", kKey + "\"PATH\"=\"/x\n", 1, "untouched"},
        RegistryCase{"UnclosedKey", "[HKEY_LOCAL_MACHINE\\x\n", 1, "untouched"},
        RegistryCase{"BadHexByte", kKey + "\"PATH\"=hex:2g\n", 1, "untouched"},
        RegistryCase{"BadDword", kKey + "\"PATH\"=\"/x\"\n\"TIMEOUT\"=dword:123456789\n", 1,
                     "untouched"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfiguredPathTest, MissingFileCannotBeOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "ZADADOR_REGISTRY names the Linux registry file; KeyMissing covers Windows";
#else
    setenv("ZADADOR_REGISTRY", "/nonexistent/zadador/registry.reg", 1);
    EXPECT_EQ(ReadConfiguredPath(), 1);
    EXPECT_STREQ(Board().programPath, "untouched");
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 5);
    EXPECT_THAT(driver.Lines(), IsEmpty());
#endif
}

TEST_F(ConfiguredPathTest, ValueMissingFailsLibinitWithoutDriverCalls) {
    WriteRegistry(kKey);
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 5);
    EXPECT_THAT(driver.Lines(), IsEmpty());
    EXPECT_STREQ(Board().programPath, "c:\\korrin\\sonlib\\dsp");
}

TEST_F(ConfiguredPathTest, OtherPlatformsReadTheOtherKey) {
#ifdef _WIN32
    GTEST_SKIP() << "the platform is the system's own on Windows, not the test's to choose";
#else
    WriteRegistry(kKey + "\"PATH\"=\"/nt\"\n[" + kOtherKey + "]\n\"PATH\"=\"/other\"\n");
    registry::ReportPlatformForTesting(1);
    EXPECT_EQ(ReadConfiguredPath(), 0);
    EXPECT_STREQ(Board().programPath, "/other");
    registry::ReportPlatformForTesting(registry::kPlatformNt);
    EXPECT_EQ(ReadConfiguredPath(), 0);
    EXPECT_STREQ(Board().programPath, "/nt");
#endif
}

TEST_F(ConfiguredPathTest, TheFileIsReadAfreshEveryTime) {
    WritePathRegistry("/first");
    EXPECT_EQ(ZOBAR_Libinit(0, 1), 0);
    WritePathRegistry("/second");
    EXPECT_EQ(ZOBAR_Libinit(0, 1), 0);
    EXPECT_STREQ(Board().programPath, "/second\\dsp\\rurozaz.out");
}

TEST_F(ConfiguredPathTest, WaitLimitFromTimeoutValue) {
    struct Case {
        std::string line;
        std::uint32_t limit;
    };
    for (const Case& c : {Case{"", kDefaultWaitLimitMs}, Case{"\"TIMEOUT\"=dword:00007530", 30000},
                          Case{"\"TIMEOUT\"=dword:00000032", 50}, Case{"\"TIMEOUT\"=dword:0", 0},
                          Case{"\"TIMEOUT\"=\"50\"", kDefaultWaitLimitMs},
                          Case{"\"TIMEOUT\"=hex:32,00,00,00", kDefaultWaitLimitMs},
                          Case{"\"TIMEOUT\"=hex(4):32,00", kDefaultWaitLimitMs}}) {
        SetWaitLimitMs(12345);
        WritePathRegistry("/x", c.line);
        EXPECT_EQ(ReadConfiguredPath(), 0) << c.line;
        EXPECT_EQ(WaitLimitMs(), c.limit) << c.line;
    }
    SetWaitLimitMs(kDefaultWaitLimitMs);
}

}  // namespace
}  // namespace zadador::testing
