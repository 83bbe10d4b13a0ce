// Finding the board program's directory: the registry file of the Linux
// build, the key chosen by the platform, and every way the value can be
// unusable.
#include "frame/registry/registry.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include "board/wait_limit.h"
#include "frame/board_context.h"
#include "frame/initialisation.h"
#include "library_fixture.h"
#include "platform_hook.h"
#include "registry_text/registry_text.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::IsEmpty;

// Writes a known marker into programPath before every test, so a test can tell a read that left
// the field alone from one that stored something there, even an empty string or the built-in
// directory.
class ConfiguredPathTest : public LibraryTest {
  protected:
    void SetUp() override {
        // The base set-up runs first, so nothing it does to the board context can overwrite the
        // marker.
        LibraryTest::SetUp();
        std::strcpy(Board().programPath, "untouched");
    }
};

// One registry file and what reading it must leave behind. Failure has two forms that share result
// 1, so only path tells them apart: "untouched" when the file is refused or the key is absent, and
// c:\korrin\sonlib\dsp when the key exists but PATH is missing or unusable.
struct RegistryCase {
    const char* name;
    std::string body;  // below the header line
    int result;        // of ReadConfiguredPath
    const char* path;  // programPath afterwards
};

// Inherits the marker set-up, which runs again for each case, so no case sees a path stored by the
// one before.
class RegistryFileTest : public ConfiguredPathTest,
                         public ::testing::WithParamInterface<RegistryCase> {};

#ifdef _WIN32
// Cases the parser refuses: the Windows registry has no text to get wrong.
bool FileSyntaxOnly(const std::string& body) {
    // The document is thrown away; only the parser's verdict counts. The header and blank line
    // match kHeader, so a refusal comes from the body.
    registry::text::Document doc;
    return !registry::text::Parse(std::string(registry::kTextHeader) + "\n\n" + body, doc);
}
#endif

TEST_P(RegistryFileTest, ReadsThePathValue) {
    const RegistryCase& c = GetParam();
#ifdef _WIN32
    // Decided before anything is written: a body the parser refuses holds no values that could be
    // put into the real registry.
    if (FileSyntaxOnly(c.body)) {
        GTEST_SKIP() << "syntax of the Linux registry file; Windows reads the real registry";
    }
#endif
    WriteRegistry(c.body);
    // The return value alone is not enough, since both kinds of failure give 1; the path
    // comparison after it separates them.
    EXPECT_EQ(ReadConfiguredPath(), c.result);
    EXPECT_STREQ(Board().programPath, c.path);
}

// Opens the section ReadConfiguredPath looks in on the NT platform. Value lines appended to it
// belong to that key until another bracketed line follows.
const std::string kKey = std::string("[") + kNtKey + "]\n";
// Its length counts towards the file size, so it has to equal what WriteRegistry puts in front of
// the body; otherwise AtTheSizeLimit and OverTheSizeLimit would miss the boundary by the
// difference.
const std::string kHeader = std::string(registry::kTextHeader) + "\n\n";  // WriteRegistry's
// 1,048,576 bytes for the whole file, header included.
constexpr std::size_t kMaxRegistryBytes = std::size_t{1} << 20;

// body, then comment lines that make header and body bytes in all.
std::string Padded(std::string body, std::size_t bytes) {
    // Fills the gap with comment lines of at most 1000 bytes, which change the size but not the
    // values. With 2500 bytes to go it adds lines of 1000, 1000 and 500. A body that already
    // reaches the target comes back unchanged.
    while (kHeader.size() + body.size() < bytes) {
        const std::size_t room = bytes - kHeader.size() - body.size();
        const std::size_t line = room > 1000 ? 1000 : room;
        // A line is one ';', line - 1 letters, and a line feed written over the last byte, so it
        // adds exactly line bytes. With one byte of room no letter is added and the ';' itself
        // becomes the line feed, leaving a blank line.
        body += ';';
        body.append(line - 1, 'c');
        body.back() = '\n';
    }
    return body;
}

// The cases fall into three outcomes: a path read, a refused file or absent key, and a key whose
// PATH cannot be used. One malformed line refuses the whole file, even if PATH was given correctly
// before it, as BadDword shows. A case name becomes part of the test's name, so it must be unique
// and made of letters and digits.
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
                             // Builds 61,61,...,61 with seventy entries, the first without a
                             // comma. That is 70 bytes of text and no terminator, so the 70-byte
                             // field has no room left for the zero that has to end it.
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
                     "untouched"},
        // A PATH with text after a zero would name a shorter directory than
        // the one stored; zeros after the text are terminators.
        RegistryCase{"TextAfterAZero", kKey + "\"PATH\"=hex(1):2f,61,00,62,00\n", 1,
                     "c:\\korrin\\sonlib\\dsp"},
        RegistryCase{"SeveralTerminators", kKey + "\"PATH\"=hex(1):2f,61,00,00,00\n", 0, "/a"},
        // Deleting the key removes the values given before.
        RegistryCase{"KeyDeletedAfterItsValues", kKey + "\"PATH\"=\"/x\"\n[-" + kNtKey + "]\n", 1,
                     "untouched"},
        RegistryCase{"KeyDeletedWithItsParent",
                     kKey + "\"PATH\"=\"/x\"\n[-HKEY_LOCAL_MACHINE\\System\\CurrentControlSet]\n",
                     1, "untouched"},
        RegistryCase{"KeyDeletedThenGivenAgain",
                     kKey + "\"PATH\"=\"/old\"\n\"Other\"=\"1\"\n[-" + kNtKey +
                         "]\n\"PATH\"=\"/lost\"\n" + kKey + "\"PATH\"=\"/new\"\n",
                     0, "/new"},
        RegistryCase{"SiblingKeyDeletion", kKey + "\"PATH\"=\"/x\"\n[-" + kNtKey + "2]\n", 0, "/x"},
        // Only a hex list continues on the next line.
        RegistryCase{"QuotedTextIsNotContinued", kKey + "\"PATH\"=\"/x=hex\\\n\"\n", 1,
                     "untouched"},
        RegistryCase{"CommentIsNotContinued",
                     kKey + "; \"OLD\"=hex:2f,\\\n\"PATH\"=\"/after-the-comment\"\n", 0,
                     "/after-the-comment"},
        RegistryCase{"DwordIsNotContinued", kKey + "\"TIMEOUT\"=dword:1\\\n\"PATH\"=\"/x\"\n", 1,
                     "untouched"},
        RegistryCase{"TypeWordsInCapitals", kKey + "\"PATH\"=HEX(1):2f,61,\\\n  62,00\n", 0, "/ab"},
        RegistryCase{"ContinuedOverLines",
                     kKey + "\"PATH\"=hex(1):2f,\\\n61,\\\r\n  62,\\\n63,00\n", 0, "/abc"},
        RegistryCase{"ContinuationAtTheEnd", kKey + "\"PATH\"=hex:2f,61\\", 0, "/a"},
        RegistryCase{"NulInQuotedText", kKey + "\"PATH\"=\"/a" + std::string(1, '\0') + "b\"\n", 1,
                     "untouched"},
        RegistryCase{"NulInValueName", kKey + "\"PA" + std::string(1, '\0') + "TH\"=\"/a\"\n", 1,
                     "untouched"},
        // The file may hold 1 MiB, not a byte more.
        RegistryCase{"AtTheSizeLimit", Padded(kKey + "\"PATH\"=\"/x\"\n", kMaxRegistryBytes), 0,
                     "/x"},
        RegistryCase{"OverTheSizeLimit", Padded(kKey + "\"PATH\"=\"/x\"\n", kMaxRegistryBytes + 1),
                     1, "untouched"}),
    [](const auto& info) { return std::string(info.param.name); });

// The earliest failure: with no file there is no key and no value, so the marker stays, and
// ZOBAR_Libinit turns the failed read into its own result 5.
TEST_F(ConfiguredPathTest, MissingFileCannotBeOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "ZADADOR_REGISTRY names the Linux registry file; KeyMissing covers Windows";
#else
    // The final 1 makes setenv replace a value that is already set.
    setenv("ZADADOR_REGISTRY", "/nonexistent/zadador/registry.reg", 1);
    EXPECT_EQ(ReadConfiguredPath(), 1);
    EXPECT_STREQ(Board().programPath, "untouched");
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 5);
    // An empty record shows that the start-up gave up on the path before it made any driver call.
    EXPECT_THAT(driver.Lines(), IsEmpty());
#endif
}

// The rule of the TextAfterAZero case seen from the public entry point. Cut at the zero, the value
// would name /opt, so the start-up must fail instead of going on with the shorter directory.
TEST_F(ConfiguredPathTest, PathWithTextAfterAZeroFailsLibinitWithoutDriverCalls) {
    WriteRegistry(kKey + "\"PATH\"=hex(1):2f,6f,70,74,00,2f,65,76,69,6c,00\n");  // "/opt\0/evil"
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 5);
    EXPECT_THAT(driver.Lines(), IsEmpty());
}

#ifndef _WIN32
// Runs ReadConfiguredPath on a thread of its own; false when it has not
// returned within 10 s. A FIFO's open then gets a writer, so that a reader
// blocked on it returns and the test fails instead of hanging.
bool ReadConfiguredPathWithin10s(const std::string& fifo, int& result) {
    // The task carries the return value, or an exception, from the reader thread to the future.
    // The future has to be taken before the task is moved into the thread.
    std::packaged_task<int()> task(ReadConfiguredPath);
    std::future<int> done = task.get_future();
    std::thread reader(std::move(task));
    // Waiting on the future gives a time limit, which joining a std::thread cannot.
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // O_NONBLOCK keeps this thread from blocking in its turn: opening a FIFO for writing fails
        // at once when nobody has it open for reading. If the reader is waiting in open, this
        // succeeds and releases it, and the close that follows gives it end of file.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            close(fd);
        }
    }
    // Joined on both paths, because destroying a std::thread that is still joinable ends the
    // program.
    reader.join();
    // Filled in after a timeout too, so the caller can check the result whichever value is
    // returned.
    result = done.get();
    return returned;
}

// Opening a FIFO for reading normally blocks until a writer appears, so a plain open in the reader
// would hang the program at start-up. The read must instead report failure promptly and store
// nothing.
TEST_F(ConfiguredPathTest, AFifoIsAnUnreadableRegistry) {
    const std::string path = RegistryFileForTest();
    // mkfifo fails when the name exists, so a file left there has to go first.
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // Neither 0 nor 1, so a result that was never filled in cannot pass for either.
    int result = -1;
    EXPECT_TRUE(ReadConfiguredPathWithin10s(path, result)) << "blocked opening a FIFO";
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(Board().programPath, "untouched");
}

// Linux lets a folder be opened for reading and fails only when bytes are read, so a successful
// open does not yet prove a usable registry file.
TEST_F(ConfiguredPathTest, AFolderIsAnUnreadableRegistry) {
    const std::string path = RegistryFileForTest();
    std::remove(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(ReadConfiguredPath(), 1);
    // Frees the name again, as a folder left there could not be opened for writing as a file.
    rmdir(path.c_str());
}

// 95,000 distinct value names in 1 MiB: storing each value is not to look
// through all the values stored before it. Measured against a file of the
// same size whose lines all give one name; a search through every earlier
// value makes the distinct names thousands of times slower.
TEST_F(ConfiguredPathTest, ManyDistinctValueNamesReadInTimeLinearInTheFile) {
    // Both variants have the same number of lines of the same length, so they differ only in how
    // many names must be told apart. For distinct names the letter is i % 26 and the number i /
    // 26: i = 27 gives b0001, and the last, i = 94999, gives v3653, so four digits suffice and no
    // pair repeats.
    const auto body = [](bool distinct) {
        std::string text = kKey + "\"PATH\"=\"/x\"\n";
        char line[32];
        for (int i = 0; i < 95000; ++i) {
            // 11 bytes a line: "a0000"="" and a line feed.
            std::snprintf(line, sizeof line, "\"%c%04d\"=\"\"\n", distinct ? 'a' + i % 26 : 'a',
                          distinct ? i / 26 : 0);
            text += line;
        }
        return text;
    };
    // The file is written before the clock starts, so only the read is measured. The expectation
    // inside also makes sure a quick refusal is not taken for a quick read.
    const auto secondsToRead = [](const std::string& text) {
        WriteRegistry(text);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ReadConfiguredPath(), 0);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const std::string distinct = body(true);
    // The 95,000 lines take 1,045,000 bytes, and header, key and PATH must fit in the rest. Above
    // the limit the file would be refused; the second check keeps it within 32 KiB of the limit,
    // so the load stays near its maximum.
    ASSERT_LE(kHeader.size() + distinct.size(), kMaxRegistryBytes);
    ASSERT_GT(kHeader.size() + distinct.size(), kMaxRegistryBytes - 32 * 1024);
    const double one = secondsToRead(body(false));
    const double many = secondsToRead(distinct);
    EXPECT_STREQ(Board().programPath, "/x");
    // The factor allows for the real cost of storing more names, the half second for noise when
    // the baseline is tiny: a baseline of 0.02 s allows 1.5 s.
    EXPECT_LT(many, 50 * one + 0.5) << "one name " << one << " s, distinct names " << many << " s";
}
#endif

// The key alone, with no values below it. Unlike a missing file, this leaves the built-in
// directory in programPath, yet the start-up still fails rather than use it.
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
    // Both keys stand in one file with different paths, so the path read shows which key was
    // chosen.
    WriteRegistry(kKey + "\"PATH\"=\"/nt\"\n[" + kOtherKey + "]\n\"PATH\"=\"/other\"\n");
    registry::ReportPlatformForTesting(1);
    EXPECT_EQ(ReadConfiguredPath(), 0);
    EXPECT_STREQ(Board().programPath, "/other");
    // Goes back to NT for the second half of the check, which also leaves the platform as NT when
    // the test ends.
    registry::ReportPlatformForTesting(registry::kPlatformNt);
    EXPECT_EQ(ReadConfiguredPath(), 0);
    EXPECT_STREQ(Board().programPath, "/nt");
#endif
}

// A successful start turns the directory in programPath into the full name of the program file, in
// the same field. The second start must therefore replace the whole field from the new file,
// neither keeping /first nor appending to the earlier name.
TEST_F(ConfiguredPathTest, TheFileIsReadAfreshEveryTime) {
    WritePathRegistry("/first");
    EXPECT_EQ(ZOBAR_Libinit(0, 1), 0);
    WritePathRegistry("/second");
    EXPECT_EQ(ZOBAR_Libinit(0, 1), 0);
    EXPECT_STREQ(Board().programPath, "/second\\dsp\\rurozaz.out");
}

// Only a value of type DWORD with four bytes sets the limit. Text, plain binary with the same four
// bytes, and a DWORD of two bytes all fall back to the default, and none of them makes the read
// fail.
TEST_F(ConfiguredPathTest, WaitLimitFromTimeoutValue) {
    struct Case {
        std::string line;
        std::uint32_t limit;
    };
    // The digits after dword: are hexadecimal: 7530 is 30000 and 32 is 50. Zero is kept as zero
    // and not taken for a missing value.
    for (const Case& c : {Case{"", kDefaultWaitLimitMs}, Case{"\"TIMEOUT\"=dword:00007530", 30000},
                          Case{"\"TIMEOUT\"=dword:00000032", 50}, Case{"\"TIMEOUT\"=dword:0", 0},
                          Case{"\"TIMEOUT\"=\"50\"", kDefaultWaitLimitMs},
                          Case{"\"TIMEOUT\"=hex:32,00,00,00", kDefaultWaitLimitMs},
                          Case{"\"TIMEOUT\"=hex(4):32,00", kDefaultWaitLimitMs}}) {
        // Matches no expected limit, so a read that fails to set the limit is noticed, also when
        // the default is expected.
        SetWaitLimitMs(12345);
        WritePathRegistry("/x", c.line);
        EXPECT_EQ(ReadConfiguredPath(), 0) << c.line;
        EXPECT_EQ(WaitLimitMs(), c.limit) << c.line;
    }
    // The limit outlives the test, so the default is put back for those that follow.
    SetWaitLimitMs(kDefaultWaitLimitMs);
}

}  // namespace
}  // namespace zadador::testing
