// ZOBAR_Libinit and ZOBAR_Fftinit: the steps, their order and their codes.
#include "frame/initialisation.h"

#include <cstring>

#include "frame/board_context.h"
#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class LibinitTest : public LibraryTest {};

// The full record of a start on board 3 with variant 0. The three handshake words are zeroed after
// the load and before the run, so the program does not start on a leftover request.
// LibinitFailureTest compares against the first lines of this list, so a line added or moved here
// changes the callsMade values too.
const std::vector<std::string> kStartUp = {
    "open",
    "board open 3",
    "board select 3",
    "load d:\\work\\dsp\\brelmo.out",
    "write 0x3600 <- 0x0 flag -1",
    "write 0x3604 <- 0x0 flag -1",
    "write 0x3608 <- 0x0 flag -1",
    "run",
    "symbol _data0",
    "symbol _data1",
    "symbol _data_2d",
    "symbol _fildata",
    "symbol _windata",
    "symbol _cnsscl",
    "symbol _outscl",
    "symbol _areano",
};

TEST_F(LibinitTest, StartsTheBoardInOrder) {
    EXPECT_EQ(ZOBAR_Libinit(3, 0), 0);
    EXPECT_THAT(driver.Lines(), ElementsAreArray(kStartUp));
    const BoardContext& b = Board();
    for (int s = 0; s < kSymbolCount; ++s) {
        EXPECT_EQ(b.symbolAddress[s], kSymbolBase + 4u * static_cast<unsigned>(s));
    }
}

// One way for the start to fail. The count in callsMade includes the failing call itself, so a
// failed load, the fourth line of kStartUp, has callsMade 4.
struct FailingStep {
    const char* name;
    void (*arrange)(RecordingDriver&);
    int code;
    std::size_t callsMade;  // the first lines of kStartUp
};

// Takes WithParamInterface rather than TestWithParam, because LibinitTest already brings in the
// one ::testing::Test base a fixture may have.
class LibinitFailureTest : public LibinitTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(LibinitFailureTest, StopsAtTheFailingStep) {
    const FailingStep& step = GetParam();
    step.arrange(driver);
    EXPECT_EQ(ZOBAR_Libinit(3, 0), step.code);
    const std::vector<std::string> expected(kStartUp.begin(),
                                            kStartUp.begin() + static_cast<long>(step.callsMade));
    EXPECT_THAT(driver.Lines(), ElementsAreArray(expected));
    // Comes after the record is compared, so that nothing this call might do could disturb the
    // expected lines.
    EXPECT_EQ(ZOBAR_Command(1), 1) << "a failed start-up leaves the library not ready";
}

// The codes do not follow the order of the steps: load gives 5 and the later run gives 3. Board
// open is also the odd one out in its sense, since there 0 means failure, while for the other
// steps listed a nonzero result does. The driver's own value is not passed on: a run result of 7
// still gives 3.
INSTANTIATE_TEST_SUITE_P(
    Steps, LibinitFailureTest,
    ::testing::Values(
        FailingStep{"DriverOpen", [](RecordingDriver& d) { d.openResult = 1; }, 1, 1},
        FailingStep{"DriverOpenNegative", [](RecordingDriver& d) { d.openResult = -1; }, 1, 1},
        FailingStep{"BoardOpenZero", [](RecordingDriver& d) { d.boardOpenResult = 0; }, 2, 2},
        FailingStep{"Load", [](RecordingDriver& d) { d.loadResult = 1; }, 5, 4},
        FailingStep{"Run", [](RecordingDriver& d) { d.runResult = 7; }, 3, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LibinitTest, AnyNonZeroBoardOpenResultGoesOn) {
    driver.boardOpenResult = -5;
    EXPECT_EQ(ZOBAR_Libinit(3, 0), 0);
}

// A failed symbol lookup does not change the return code, so a caller cannot learn of it from
// ZOBAR_Libinit.
TEST_F(LibinitTest, UnknownSymbolsGoUnnoticed) {
    driver.missingSymbols = {"_windata"};
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 0);
}

// The values on either side of the accepted range 0 to 15. The path is composed before the board
// number is checked, which is why programPath is filled although the driver is never called.
TEST_F(LibinitTest, BoardOutOfRangeGivesFourAfterComposingThePath) {
    for (const int board : {-1, 16}) {
        driver.ClearRecord();
        EXPECT_EQ(ZOBAR_Libinit(board, 0), 4);
        EXPECT_THAT(driver.Lines(), IsEmpty());
        EXPECT_STREQ(Board().programPath, "d:\\work\\dsp\\brelmo.out");
    }
    WriteRegistry("");  // no key at all: the registry fails first
    EXPECT_EQ(ZOBAR_Libinit(16, 0), 5);
}

// Only variant 0 selects brelmo.out; the other values tried, a negative one included, select
// rurozaz.out.
TEST_F(LibinitTest, ProgramPathPerVariant) {
    struct Case {
        int variant;
        const char* path;
    };
    for (const Case c :
         {Case{0, "d:\\work\\dsp\\brelmo.out"}, Case{5, "d:\\work\\dsp\\rurozaz.out"},
          Case{-1, "d:\\work\\dsp\\rurozaz.out"}}) {
        driver.ClearRecord();
        EXPECT_EQ(ZOBAR_Libinit(0, c.variant), 0);
        EXPECT_STREQ(Board().programPath, c.path);
        // Index 3 is the load line, after open, board open and board select; the record is cleared
        // in each round to keep that index valid.
        EXPECT_EQ(driver.Lines().at(3), std::string("load ") + c.path);
    }
}

// Each start composes the path afresh from the registry. Appending to what programPath already
// held would repeat the file name.
TEST_F(LibinitTest, RepeatedStartAppendsTheFileNameOnce) {
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 0);
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 0);
    EXPECT_STREQ(Board().programPath, "d:\\work\\dsp\\brelmo.out");
}

// An empty value is accepted and leaves a path that begins with a backslash, unlike a missing key,
// which ends the start with 5.
TEST_F(LibinitTest, EmptyPathValue) {
    WritePathRegistry("");
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 0);
    EXPECT_STREQ(Board().programPath, "\\dsp\\brelmo.out");
}

// A second start keeps what ZOBAR_Fftinit stored: size 64, its 64 / 2 + 1 = 33 bins and the area
// addresses.
TEST_F(LibinitTest, LeavesTheSizeAlone) {
    StartSized(64);
    EXPECT_EQ(ZOBAR_Libinit(0, 0), 0);
    EXPECT_EQ(Board().size, 64);
    EXPECT_EQ(Board().binCount, 33);
    EXPECT_EQ(Board().areaAddress[2], kAreaAddress[2]);
}

// The directory fills programPath together with the file name; one
// character more and the path does not fit the 70-byte field.
TEST_F(LibinitTest, LongestDirectoryPerVariant) {
    struct Case {
        int variant;
        std::size_t longest;
    };
    // The field holds 69 characters and a terminator. "\dsp\brelmo.out" takes 15 of them and
    // leaves 54; "\dsp\rurozaz.out" takes 16 and leaves 53.
    for (const Case c : {Case{0, 54}, Case{1, 53}}) {
        WritePathRegistry(std::string(c.longest, 'x'));
        driver.ClearRecord();
        EXPECT_EQ(ZOBAR_Libinit(0, c.variant), 0) << c.longest;
        EXPECT_EQ(std::strlen(Board().programPath), 69u);

        WritePathRegistry(std::string(c.longest + 1, 'x'));
        driver.ClearRecord();
        EXPECT_EQ(ZOBAR_Libinit(0, c.variant), 5);
        EXPECT_THAT(driver.Lines(), IsEmpty());
        // When the file name does not fit, the field keeps the bare directory with nothing
        // appended.
        EXPECT_EQ(std::string(Board().programPath), std::string(c.longest + 1, 'x'));
    }
}

// Returns 0 for yes and 1 for no, so it reads like a status code and not like a bool. 1 is refused
// although it is 2 to the power 0. The smallest int has a single bit set, so a test on bits alone
// would accept it; the sign has to count as well.
TEST(IsPowerOfTwoTest, Table) {
    struct Case {
        int n;
        int result;
    };
    for (const Case c :
         {Case{2, 0}, Case{4, 0}, Case{1024, 0}, Case{1 << 30, 0}, Case{1, 1}, Case{0, 1},
          Case{-4, 1}, Case{-2147483647 - 1, 1}, Case{6, 1}, Case{12, 1}, Case{2147483647, 1}}) {
        EXPECT_EQ(IsPowerOfTwo(c.n), c.result) << c.n;
    }
}

class FftinitTest : public LibraryTest {};

// Mode and size must be in place before command 1 is sent, and the pointers are read only after it
// has succeeded. They come in the order of the symbols, so the filter table at 0x370C precedes the
// window table at 0x3710.
TEST_F(FftinitTest, WritesModeThenSizeAndReadsTheFivePointers) {
    Start();
    driver.busyPolls = 1;
    EXPECT_EQ(ZOBAR_Fftinit(1024, 1), 0);
    EXPECT_THAT(
        driver.Summary(),
        ElementsAre("wait idle", "write 0x3614 <- 0x1", "write 0x3618 <- 0x400", "command 1 -> 0",
                    "read 0x3700 -> 0x10000", "read 0x3704 -> 0x20000", "read 0x3708 -> 0x100000",
                    "read 0x370C -> 0x8000", "read 0x3710 -> 0x9000"));
    const BoardContext& b = Board();
    EXPECT_EQ(b.size, 1024);
    EXPECT_EQ(b.binCount, 513);
    EXPECT_EQ(b.areaAddress[0], kAreaAddress[0]);
    EXPECT_EQ(b.areaAddress[1], kAreaAddress[1]);
    EXPECT_EQ(b.areaAddress[2], kAreaAddress[2]);
    EXPECT_EQ(b.filterTable, kFilterAddress);
    EXPECT_EQ(b.windowTable, kWindowAddress);
}

// The bin count is N / 2 + 1, which for N = 2 is 2. This also covers mode 2, the other accepted
// mode.
TEST_F(FftinitTest, SmallestSize) {
    Start();
    EXPECT_EQ(ZOBAR_Fftinit(2, 2), 0);
    EXPECT_EQ(Board().binCount, 2);
}

TEST_F(FftinitTest, BadArgumentsTouchNothing) {
    StartSized(16);
    driver.busyPolls = 1;
    struct Case {
        int size;
        int mode;
    };
    for (const Case c :
         {Case{8, 0}, Case{8, 3}, Case{12, 1}, Case{1, 1}, Case{0, 2}, Case{-8, 1}}) {
        EXPECT_EQ(ZOBAR_Fftinit(c.size, c.mode), 1) << c.size << "/" << c.mode;
    }
    // Checked before the transform below, which makes driver calls of its own.
    EXPECT_THAT(driver.Lines(), IsEmpty());
    EXPECT_EQ(Board().size, 16);
    EXPECT_EQ(ZOBAR_Cfft(std::vector<float>(32).data()), 0) << "the earlier size stays ready";
}

// Size and bin count are stored before the board answers, the addresses only after it accepts.
// With result 3 the pointers are not read at all, so area 0 keeps its old address and not 0x50000,
// and the caller gets 1 instead of the 3.
TEST_F(FftinitTest, RefusedSizeUpdatesSizeButNotTheAddresses) {
    StartSized(16);
    driver.Poke(kSymbolBase, 0x50000);  // the board would move area 0
    driver.resultFor[1] = 3;
    EXPECT_EQ(ZOBAR_Fftinit(32, 1), 1);
    EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "write 0x3614 <- 0x1",
                                              "write 0x3618 <- 0x20", "command 1 -> 3"));
    EXPECT_EQ(Board().size, 32);
    EXPECT_EQ(Board().binCount, 17);
    EXPECT_EQ(Board().areaAddress[0], kAreaAddress[0]);
}

}  // namespace
}  // namespace zadador::testing
