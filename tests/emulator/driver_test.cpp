// The emulated driver through its ten operations and the control API.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board_session.h"
#include "dft_reference.h"

namespace {

using namespace session;

// Exercises the emulated board from single driver calls up to the numeric results of its commands.
// The lower tests check bounds, program files, settings strings and the trace; the upper ones boot
// a Board, which loads an image and then passes commands through mailbox words. A command is
// written before request is raised, and its result is read after acknowledge has risen and dropped
// again. The emulator's state is shared by the whole process, so the fixtures reset it on both
// sides of a test and a boot resets it again. Spectra are checked against the reference
// transforms, while refusals are checked by their return codes and by memory that must stay
// unchanged.
constexpr std::uint32_t kMemory = 1024 * 1024;  // memory=1M in these tests

// Every test starts from the built-in settings and leaves the emulator
// reset, also when an assertion fails.
class EmulatorTest : public testing::Test {
  protected:
    void SetUp() override { vizi_emu_reset(); }
    void TearDown() override { vizi_emu_reset(); }
};

using DriverBoot = EmulatorTest;
using Symbols = EmulatorTest;
using Settings = EmulatorTest;
using Handshake = EmulatorTest;
using Commands = EmulatorTest;

class DriverTest : public EmulatorTest {
  protected:
    // Does not call the base SetUp, since boot begins with the same reset. The memory setting has
    // to agree with kMemory, or the bounds cases would test the wrong addresses.
    void SetUp() override { board.boot("memory=1M"); }
    Board board;
};

// A test that writes files: a private folder, removed with everything in
// it at the end.
class FileTest : public EmulatorTest {
  protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        // A writable array, because mkdtemp puts the chosen name in place of the X characters.
        char name[] = "/tmp/vizi-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        // Set only once the folder exists; while dir is empty, TearDown removes nothing.
        dir = name;
    }
    void TearDown() override {
        // The emulator is reset before the folder goes, as a trace may still be writing into it.
        EmulatorTest::TearDown();
        if (!dir.empty()) {
            std::filesystem::remove_all(dir);
        }
    }
    std::string dir;
};

// ---- word and block access ----------------------------------------------

struct Access {
    // One transfer to try: address is in bytes, count in 32-bit words, and ok tells whether the
    // driver must accept it.
    const char* what;
    std::uint32_t address;
    int count;
    bool ok;
};

TEST_F(DriverTest, BlockAccessIsBoundsCheckedAndTouchesNothingWhenRefused) {
    // Four words from kMemory - 16 end exactly at the limit, while from kMemory - 12 they pass it
    // by one word. In the wrapping case 4 * 0x40000000 is 2^32, which becomes 0 in 32 bits, so a
    // narrow end check would see a transfer of no length.
    const Access cases[] = {
        {"first words", 0x20000, 4, true},
        {"ends at the last word", kMemory - 16, 4, true},
        {"one word past the end", kMemory - 12, 4, false},
        {"starts past the end", kMemory, 1, false},
        {"count 0", 0x20000, 0, false},
        {"negative count", 0x20000, -1, false},
        {"address + 4*count wraps 32 bits", 0xFFFFFFF0u, 0x40000000, false},
        {"huge count", 0x20000, 0x7FFFFFFF, false},
        {"unaligned address", 0x20002, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint32_t> pattern = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
        // Board side untouched by a refused write.
        const std::uint32_t probe = c.address < kMemory - 4 ? c.address : kMemory - 4;
        // The probe is rounded down to a word, so 0x20002 is watched at 0x20000. Addresses at or
        // past the end are watched through the last word of memory.
        const std::uint32_t before = read_word(probe & ~3u);
        // The pattern has only four words, so the oversized counts must be refused before anything
        // is copied.
        const int wrote = DrvWriteBlock(c.address, c.count, pattern.data(), 0);
        EXPECT_EQ(wrote == 0, c.ok);
        if (!c.ok) {
            EXPECT_EQ(read_word(probe & ~3u), before);
        }
        // Host side untouched by a refused read.
        std::vector<std::uint32_t> back(4, 0xA5A5A5A5);
        const int read = DrvReadBlock(c.address, c.count, back.data());
        EXPECT_EQ(read == 0, c.ok);
        if (c.ok) {
            EXPECT_EQ(back, pattern);
        } else {
            EXPECT_EQ(back, std::vector<std::uint32_t>(4, 0xA5A5A5A5));
        }
    }
}

TEST_F(DriverTest, WordAccessIsBoundsChecked) {
    std::uint32_t v = 0x12345678;
    EXPECT_EQ(DrvWriteWord(kMemory - 4, &v, 0), 0);
    std::uint32_t back = 0;
    EXPECT_EQ(DrvReadWord(kMemory - 4, &back), 0);
    EXPECT_EQ(back, v);
    // In turn: the first address past the end, an unaligned word straddling the end, an address
    // where adding 4 wraps to 0, and an unaligned address inside memory.
    for (const std::uint32_t bad : {kMemory, kMemory - 2, 0xFFFFFFFCu, 0x20001u}) {
        back = 0xA5A5A5A5;
        EXPECT_NE(DrvWriteWord(bad, &v, 0), 0) << bad;
        EXPECT_NE(DrvReadWord(bad, &back), 0) << bad;
        // The output keeps its fill value when the read is refused.
        EXPECT_EQ(back, 0xA5A5A5A5u);
    }
    EXPECT_NE(DrvReadWord(0x20000, nullptr), 0);
    EXPECT_NE(DrvWriteWord(0x20000, nullptr, 0), 0);
}

TEST_F(DriverTest, BlockOverTheMailboxActsAsSingleWordTransfers) {
    const std::uint32_t code = 3;
    // The code must be in place before request is raised, because raising request is what makes
    // the board serve it.
    EXPECT_EQ(DrvWriteBlock(kCommand, 1, &code, 0), 0);
    const std::uint32_t one = 1;
    EXPECT_EQ(DrvWriteBlock(kRequest, 1, &one, 0), 0);
    // A block read over the mailbox polls acknowledge like a word read.
    std::uint32_t words[5] = {};
    // Five words from 0x3600 to 0x3610 in order: request, acknowledge, busy, command and result.
    // The result is 1 because no transform size has been set.
    EXPECT_EQ(DrvReadBlock(kRequest, 5, words), 0);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(words[2], 1u) << "busy";
    EXPECT_EQ(words[3], code);
    EXPECT_EQ(words[4], 1u) << "CMD_FFT before CMD_FFTINIT";
}

TEST_F(DriverBoot, MemoryAndBoardNumbers) {
    std::uint32_t v = 0;
    EXPECT_NE(DrvReadWord(0x20000, &v), 0) << "no memory before a board is opened";
    // DrvBoardOpen reports failure with 0, unlike the other calls here, where 0 is success.
    // Numbers 0 and 15 open; -1 and 16 do not.
    EXPECT_EQ(DrvBoardOpen(16), 0);
    EXPECT_EQ(DrvBoardOpen(-1), 0);
    EXPECT_NE(DrvBoardOpen(15), 0);
    EXPECT_NE(DrvBoardOpen(0), 0);
    EXPECT_EQ(DrvReadWord(0x20000, &v), 0);
    EXPECT_EQ(v, 0u) << "board memory starts zeroed";
    EXPECT_NE(DrvRunProgram(), 0) << "nothing loaded";
}

TEST_F(DriverBoot, ChangedMemoryUnloadsAnImageThatNoLongerFits) {
    // 64K is 0x10000, so a heap starting at 0x10000 has no byte left and counts as not fitting,
    // just like one that starts beyond the end.
    const struct {
        const char* what;
        int variant;
        const char* memory;
        bool runs;
    } cases[] = {
        {"heap 0x40040 beyond 64K", 1, "memory=64K", false},
        {"heap 0x10000 at the end of 64K", 0, "memory=64K", false},
        {"heap 0x10000 inside 4M", 0, "memory=4M", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vizi_emu_reset();
        ASSERT_EQ(vizi_emu_configure("plan=estimate;memory=1M"), 0);
        ASSERT_NE(DrvBoardOpen(0), 0);
        ASSERT_EQ(DrvLoadProgram(image_path(c.variant).c_str()), 0);
        // The new size is followed by another board open but no new load, so DrvRunProgram tells
        // whether the image loaded under 1M was kept.
        ASSERT_EQ(vizi_emu_configure(c.memory), 0);
        ASSERT_NE(DrvBoardOpen(0), 0);
        EXPECT_EQ(DrvRunProgram() == 0, c.runs);
    }
}

TEST_F(DriverBoot, MemoryOpenedAgainStartsZeroedAndEndsAtItsSize) {
    // Sizes shrink and grow, with and without a reset in between, so that words left by a step
    // would be met again by a later one.
    const struct {
        bool reset_first;
        const char* settings;
        std::uint32_t bytes;
    } steps[] = {
        {false, "memory=1M", 1u << 20}, {false, "memory=64K", 64u << 10},
        {false, "memory=2M", 2u << 20}, {true, "memory=2M", 2u << 20},
        {false, "memory=1M", 1u << 20}, {true, "memory=64K", 64u << 10},
        {false, "memory=2M", 2u << 20},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << (step.reset_first ? "reset, " : "") << step.settings);
        if (step.reset_first) {
            vizi_emu_reset();
        }
        ASSERT_EQ(vizi_emu_configure(step.settings), 0);
        ASSERT_NE(DrvBoardOpen(0), 0);
        std::uint32_t v = 0;
        EXPECT_NE(DrvReadWord(step.bytes, &v), 0) << "the word past the end";
        EXPECT_NE(DrvWriteWord(step.bytes, &v, 0), 0) << "the word past the end";
        // For 64K these are 0x1000, 0x8000 and 0xFFFC. Each must read 0 first and is then filled,
        // which gives the next open something to clear.
        for (const std::uint32_t a : {0x1000u, step.bytes / 2, step.bytes - 4}) {
            EXPECT_EQ(read_word(a), 0u) << std::hex << a;
            write_word(a, 0xA5A5A5A5);
        }
    }
}

// ---- program images ------------------------------------------------------

class ImageTest : public FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        // Opens a board but loads nothing, so what DrvRunProgram finds comes from the test's own
        // images. With 1M, a heap at 0x00200000 lies outside memory.
        ASSERT_EQ(vizi_emu_configure("memory=1M"), 0);
        ASSERT_NE(DrvBoardOpen(0), 0);
    }
    std::string write(const std::string& text) {
        const std::string file = dir + "/prog.out";
        // The temporary stream is closed at the end of this statement, so the driver reads a
        // complete file. Each call replaces the previous image.
        std::ofstream(file) << text;
        return file;
    }
};

// Builds an acceptable image whose heap can be changed; extra is inserted just before the end
// line, so a single bad line can be added to an otherwise good file.
std::string good_image(const std::string& heap = "0x00010000", const std::string& extra = "") {
    std::string s = "VIZI-BOARD-PROGRAM 1\nname t\nheap " + heap + "\n";
    const char* names[] = {"_data0",   "_data1",  "_data_2d", "_fildata",
                           "_windata", "_cnsscl", "_outscl",  "_areano"};
    // Symbols are four bytes apart from 0x3700, so the seventh, _outscl, lands at 0x3700 + 6 * 4 =
    // 0x3718.
    std::uint32_t a = 0x3700;
    for (const char* n : names) {
        char line[64];
        std::snprintf(line, sizeof line, "symbol %s 0x%08X\n", n, a);
        s += line;
        a += 4;
    }
    return s + extra + "end\n";
}

TEST_F(ImageTest, MalformedImagesAreRefused) {
    // Each text spoils one thing in a good image. substr(21) drops the 20-character first line and
    // its newline, the truncated case cuts the four characters of the end line, and the
    // replacements exchange the ten characters of the first symbol's address; 0x3604 is the
    // acknowledge word.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty file", ""},
        {"wrong first line", "ELF\n" + good_image().substr(21)},
        {"no end line (truncated)", good_image().substr(0, good_image().size() - 4)},
        {"text after end", good_image() + "symbol _x 0x4000\n"},
        {"bad address", good_image("0x00010000", "symbol _x 0x12G4\n")},
        {"address without 0x", good_image("65536")},
        {"duplicate symbol", good_image("0x00010000", "symbol _data0 0x3800\n")},
        {"duplicate heap", good_image("0x00010000", "heap 0x00020000\n")},
        {"duplicate name", good_image("0x00010000", "name u\n")},
        {"unknown directive", good_image("0x00010000", "section .text\n")},
        {"heap beyond memory", good_image("0x00200000")},
        {"required symbol missing",
         "VIZI-BOARD-PROGRAM 1\nheap 0x10000\nsymbol _data0 0x3700\nend\n"},
        {"symbol inside the mailbox",
         good_image("0x00010000").replace(good_image().find("0x00003700"), 10, "0x00003604")},
        {"unaligned symbol",
         good_image("0x00010000").replace(good_image().find("0x00003700"), 10, "0x00003701")},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.text);
        EXPECT_NE(DrvLoadProgram(path.c_str()), 0) << c.what;
        EXPECT_NE(DrvRunProgram(), 0) << c.what << ": a refused image leaves nothing to run";
    }
    // A good image must still load and run after the whole series of refusals.
    const std::string path = write(good_image());
    EXPECT_EQ(DrvLoadProgram(path.c_str()), 0);
    EXPECT_EQ(DrvRunProgram(), 0);
}

TEST_F(ImageTest, MissingFileAndBackslashPaths) {
    EXPECT_NE(DrvLoadProgram((dir + "/none.out").c_str()), 0);
    EXPECT_NE(DrvLoadProgram(nullptr), 0);
    write(good_image());
    // The library joins "<dir>\dsp\brelmo.out"-style paths.
    const std::string windows_style = dir + "\\prog.out";
    // The backslash before the file name has to be taken as a folder separator for the file to be
    // found.
    EXPECT_EQ(DrvLoadProgram(windows_style.c_str()), 0);
    std::uint32_t a = 0;
    EXPECT_EQ(DrvGetSymbol(windows_style.c_str(), "_outscl", &a), 0);
    EXPECT_EQ(a, 0x3718u);
}

TEST_F(Symbols, LookupOfBothImagesAndUnknownNames) {
    Board board;
    board.boot();
    std::uint32_t a0 = 0, a1 = 0;
    EXPECT_EQ(DrvGetSymbol(image_path(0).c_str(), "_data0", &a0), 0);
    // The other image is read from its file without being loaded.
    EXPECT_EQ(DrvGetSymbol(image_path(1).c_str(), "_data0", &a1), 0);
    // The two images place _data0 differently, so equal addresses would mean that the path was
    // ignored and the loaded image answered.
    EXPECT_NE(a0, a1);
    // A failed lookup must leave the caller's word alone, both for an unknown name and for a
    // missing file.
    std::uint32_t untouched = 0xCAFEF00D;
    EXPECT_NE(DrvGetSymbol(image_path(0).c_str(), "_nosuch", &untouched), 0);
    EXPECT_EQ(untouched, 0xCAFEF00Du);
    EXPECT_NE(DrvGetSymbol("/nonexistent/x.out", "_data0", &untouched), 0);
    EXPECT_EQ(untouched, 0xCAFEF00Du);
}

// ---- settings -----------------------------------------------------------

TEST_F(Settings, MalformedStringsAreRefusedWhole) {
    // Unknown keys, missing or malformed values and numbers out of range. 8192M is 2^33 bytes,
    // more than 32-bit addresses reach, and 99999999999 does not fit in 32 bits.
    const char* bad[] = {
        "bogus=1",     "mode=parallel", "memory=12Q",   "memory=0",
        "memory=1000", "memory=8192M",  "ackdelay=-1",  "ackdelay=x",
        "open=",       "result.x=1",    "result.3=abc", "stall=forever",
        "areano=1.5",  "mode",          "engine=gpu",   "areano=99999999999",
    };
    for (const char* s : bad) {
        // The good item before the bad one must not take effect either.
        const std::string text = std::string("open=9;") + s;
        EXPECT_NE(vizi_emu_configure(text.c_str()), 0) << s;
        EXPECT_EQ(DrvOpen(), 0) << s << ": nothing of a refused string applies";
    }
    // Spaces around keys and values and empty items between semicolons are accepted. A later
    // string changes only the keys it names, and auto withdraws a forced value.
    EXPECT_EQ(vizi_emu_configure(" open = 9 , boardopen=auto;; ackdelay=2 "), 0);
    EXPECT_EQ(DrvOpen(), 9);
    EXPECT_EQ(vizi_emu_configure("open=auto"), 0);
    EXPECT_EQ(DrvOpen(), 0);
}

// ZADADOR_EMU set by the test, and unset again at its end.
class EnvironmentTest : public EmulatorTest {
  protected:
    void TearDown() override {
        // Unset before the base class resets, because a reset followed by DrvOpen takes the
        // variable into account; in the other order the setting would reach the next test.
        unsetenv("ZADADOR_EMU");
        EmulatorTest::TearDown();
    }
};

TEST_F(EnvironmentTest, MalformedEnvironmentMakesDrvOpenFail) {
    // The first item is valid and the second is not, and the error surfaces only at DrvOpen. A
    // reset after each change of the variable makes the new text count.
    setenv("ZADADOR_EMU", "mode=threaded;ackdelay=many", 1);
    vizi_emu_reset();
    EXPECT_NE(DrvOpen(), 0);
    EXPECT_NE(DrvOpen(), 0) << "every DrvOpen";
    setenv("ZADADOR_EMU", "open=4", 1);
    vizi_emu_reset();
    EXPECT_EQ(DrvOpen(), 4);
    unsetenv("ZADADOR_EMU");
    vizi_emu_reset();
    EXPECT_EQ(DrvOpen(), 0);
}

TEST_F(Settings, ForcedDriverResults) {
    Board board;
    board.boot();
    const std::string path = image_path(0);
    // The board is already booted, so these calls would succeed by themselves. For boardopen the
    // forced 0 means failure.
    ASSERT_EQ(vizi_emu_configure("open=1;boardopen=0;load=7;run=3"), 0);
    EXPECT_EQ(DrvOpen(), 1);
    EXPECT_EQ(DrvBoardOpen(0), 0);
    EXPECT_EQ(DrvLoadProgram(path.c_str()), 7);
    EXPECT_EQ(DrvRunProgram(), 3);
    // The first four keys go back to real behaviour, so the 2 below can only come from the block
    // write.
    ASSERT_EQ(vizi_emu_configure("open=auto;boardopen=auto;load=auto;run=auto;writeblock=2"), 0);
    const std::uint32_t v = 0x01020304;
    EXPECT_EQ(DrvWriteBlock(0x20000, 1, &v, 0), 2);
    EXPECT_EQ(read_word(0x20000), 0u) << "a failing block write writes nothing";
}

TEST_F(Settings, CallCountCountsEveryOperation) {
    // The count starts at 0 because SetUp has just reset the emulator. The two opens and the two
    // reads make 4.
    EXPECT_EQ(vizi_emu_call_count(), 0u);
    DrvOpen();
    DrvBoardOpen(0);
    std::uint32_t v = 0;
    DrvReadWord(0x20000, &v);
    DrvReadWord(0xFFFFFFF0, &v);  // refused calls count too
    EXPECT_EQ(vizi_emu_call_count(), 4u);
    vizi_emu_reset();
    EXPECT_EQ(vizi_emu_call_count(), 0u);
}

class TraceTest : public FileTest {
  protected:
    // The lines of the trace file so far.
    std::string text() const {
        // Opens the file anew on each call, so it can also be used while the trace is still
        // running.
        std::ifstream in(path());
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string path() const { return dir + "/trace.txt"; }
};

// Counts the lines that do not begin with '#'. Lines that do are the board's own notes; a driver
// line with a command name after a '#' further on still counts.
unsigned long long driver_lines(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    unsigned long long n = 0;
    while (std::getline(in, line)) {
        n += line.rfind('#', 0) != 0;
    }
    return n;
}

TEST_F(TraceTest, OneLinePerCallWithCommandNames) {
    Board board;
    // The trace is part of the boot settings, applied before DrvOpen and after the counter was
    // reset, so file and counter cover the same calls.
    board.boot("trace=" + path());
    board.fft_init(8, 1);
    // An empty file name ends the trace, so the text and the call count compared below stand
    // still.
    ASSERT_EQ(vizi_emu_configure("trace="), 0);
    const auto calls = vizi_emu_call_count();
    const std::string t = text();
    EXPECT_EQ(driver_lines(t), calls) << t;
    EXPECT_NE(t.find("write 0x360C <- 0x00000001 flag 0 = 0  # CMD_FFTINIT"), std::string::npos)
        << t;
    // Flag -1 comes from the boot, which clears the mailbox words that way before the program
    // runs.
    EXPECT_NE(t.find("write 0x3600 <- 0x00000000 flag -1 = 0"), std::string::npos) << t;
    EXPECT_NE(t.find("# board CMD_FFTINIT = 0"), std::string::npos) << t;
    EXPECT_NE(t.find("read 0x3604 -> 0x00000001 = 0"), std::string::npos) << t;
}

TEST_F(TraceTest, DataWordsAreTracedFromTheMomentTracingStarts) {
    Board board;
    board.boot("memory=1M");
    write_word(0x20000, 0x11111111);  // before the trace: not in it
    ASSERT_EQ(vizi_emu_configure(("trace=" + path()).c_str()), 0);
    write_word(0x20004, 0x22222222);
    EXPECT_EQ(read_word(0x20004), 0x22222222u);
    ASSERT_EQ(vizi_emu_configure("trace="), 0);
    write_word(0x20008, 0x33333333);  // after it: not in it either
    EXPECT_EQ(read_word(0x20000), 0x11111111u);
    const std::string t = text();
    // The whole file is compared, so neither the earlier write, the later one nor the last read
    // may have left a line.
    EXPECT_EQ(t,
              "write 0x20004 <- 0x22222222 flag 0 = 0\n"
              "read 0x20004 -> 0x22222222 = 0\n");
}

TEST_F(TraceTest, ARefusedStringLeavesTheRunningTraceOn) {
    Board board;
    board.boot("memory=1M;trace=" + path());
    // The folder does not exist, so the new file cannot be opened and the old trace must go on.
    const std::string unopenable = "trace=" + dir + "/no-such-folder/t.txt";
    EXPECT_NE(vizi_emu_configure(unopenable.c_str()), 0);
    // Here the trace item is fine and a later one is not. The new file must not even be created,
    // so nothing may be opened until the full string has been accepted.
    EXPECT_NE(vizi_emu_configure(("trace=" + dir + "/other.txt;bogus=1").c_str()), 0);
    write_word(0x20000, 0x12345678);
    EXPECT_NE(text().find("write 0x20000 <- 0x12345678 flag 0 = 0"), std::string::npos) << text();
    EXPECT_FALSE(std::filesystem::exists(dir + "/other.txt"));
}

// ---- the handshake --------------------------------------------------------

struct Delays {
    // How many polls each phase takes: until acknowledge rises, until it drops, and until busy
    // clears.
    int ack, drop, busy;
};

TEST_F(Handshake, InlineDelaysCountPolls) {
    for (const Delays d : {Delays{0, 0, 0}, Delays{1, 1, 1}, Delays{5, 3, 4}, Delays{50, 1, 20}}) {
        SCOPED_TRACE(testing::Message() << d.ack << "/" << d.drop << "/" << d.busy);
        Board board;
        board.boot("ackdelay=" + std::to_string(d.ack) + ";dropdelay=" + std::to_string(d.drop) +
                   ";busydelay=" + std::to_string(d.busy));
        // The handshake is written out step by step, because Board::command throws away the poll
        // counts checked here.
        write_word(kMode, 1);
        write_word(kSize, 16);
        write_word(kCommand, 1);
        write_word(kRequest, 1);
        EXPECT_EQ(read_word(kBusy), 1u) << "busy while the command is served";
        // Polls count from 1, so delays of 0 and 1 both answer on the first read and a delay of 5
        // on the fifth. The read of busy just before does not use up a poll.
        EXPECT_EQ(poll_until(kAck, true, 1000), std::max(d.ack, 1));
        EXPECT_EQ(poll_until(kAck, true, 5), 1) << "acknowledge held while request stands";
        write_word(kRequest, 0);
        EXPECT_EQ(poll_until(kAck, false, 1000), std::max(d.drop, 1));
        EXPECT_EQ(read_word(kResult), 0u);
        write_word(kBusy, 0);
        // Here the delay is the number of polls that still read busy, so the first idle one comes
        // after it: a delay of 4 gives 5, and 0 gives 1.
        EXPECT_EQ(poll_until(kBusy, false, 1000), d.busy + 1);
    }
}

TEST_F(Handshake, StalledBoardNeverAnswersAndStopsCleanly) {
    for (const char* mode : {"inline", "threaded"}) {
        for (const char* stall : {"ack", "drop", "busy"}) {
            SCOPED_TRACE(testing::Message() << mode << " stall=" << stall);
            Board board;
            board.boot(std::string("mode=") + mode + ";stall=" + stall);
            // Command 15 succeeds without a transform size, so no initialisation has to pass the
            // stalled handshake first.
            write_word(kCommand, 15);
            write_word(kRequest, 1);
            const bool ack_stalls = std::string(stall) == "ack";
            // A short limit where no answer is expected, a very long one where the board must
            // answer, since a threaded board may need many polls.
            const auto raised = poll_until(kAck, true, ack_stalls ? 2000 : kPatient);
            if (ack_stalls) {
                EXPECT_FALSE(raised);
                continue;  // the host gives up; reset below must not hang
            }
            ASSERT_TRUE(raised);
            write_word(kRequest, 0);
            const bool drop_stalls = std::string(stall) == "drop";
            const auto dropped = poll_until(kAck, false, drop_stalls ? 2000 : kPatient);
            if (drop_stalls) {
                EXPECT_FALSE(dropped);
                // Leaves the board in the middle of a command, and the reset in the next boot has
                // to end it.
                continue;
            }
            ASSERT_TRUE(dropped);
            write_word(kBusy, 0);
            EXPECT_FALSE(poll_until(kBusy, false, 2000));
            // Lifting the stall lets the board go on.
            ASSERT_EQ(vizi_emu_configure("stall=none"), 0);
            EXPECT_TRUE(board.wait_idle());
        }
    }
}

TEST_F(Handshake, ThreadedBoardServesManyCommands) {
    Board board;
    board.boot("mode=threaded;ackdelay=2;dropdelay=1;busydelay=3");
    ASSERT_EQ(board.fft_init(64, 1), 0u);
    std::vector<float> x(128);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(i % 7) - 3.0f;
    }
    for (int round = 0; round < 20; ++round) {
        // Waits for busy to clear before writing, so a new block never meets a command still being
        // served.
        board.put(board.data[0], x);
        ASSERT_EQ(board.command(3), 0u);
        // In mode 1 the forward transform is unscaled and the inverse divides by n, so the pair
        // gives back the input up to rounding.
        ASSERT_EQ(board.command(4), 0u);
        const auto back = board.get(board.data[0], x.size());
        for (std::size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(back[i], x[i], 1e-5) << "round " << round << " i " << i;
        }
    }
    // Restarting the program stops the old board thread first.
    ASSERT_EQ(DrvLoadProgram(image_path(1).c_str()), 0);
    // Run twice in a row: the first call replaces the old program, the second a program that has
    // only just started.
    ASSERT_EQ(DrvRunProgram(), 0);
    ASSERT_EQ(DrvRunProgram(), 0);
    // The board object still has the old image's symbols, but command uses only the fixed mailbox
    // addresses, so it works with either image.
    EXPECT_EQ(board.command(3), 1u) << "no size after a restart";
}

// ---- board program commands ----------------------------------------------

TEST_F(Commands, RefusalsAndResultCodes) {
    Board board;
    board.boot("memory=4M");
    // All of these depend on a transform size, so they return 1 until an initialisation has
    // succeeded.
    for (const std::uint32_t code :
         {3u, 4u, 5u, 6u, 9u, 10u, 11u, 12u, 13u, 14u, 16u, 17u, 18u, 19u, 34u}) {
        EXPECT_EQ(board.command(code), 1u) << "code " << code << " before CMD_FFTINIT";
    }
    EXPECT_EQ(board.command(15), 0u) << "no window to take out of use is no failure";
    const struct {
        // Result 2 covers an unknown mode, sizes 0 and 1, sizes that are no power of two, and
        // sizes too large. At 2^20 points one area of 8-byte values already needs 8M. The last
        // entry succeeds and leaves 65536 as the size for the checks below.
        std::uint32_t n, mode, result;
    } inits[] = {
        {8, 0, 2}, {8, 3, 2},    {0, 1, 2},        {1, 1, 2},
        {3, 1, 2}, {12, 2, 2},   {1u << 27, 1, 2}, {1u << 20, 1, 2} /* 4M cannot hold the areas */,
        {2, 1, 0}, {65536, 2, 0}};
    for (const auto& c : inits) {
        EXPECT_EQ(board.fft_init(c.n, c.mode), c.result) << c.n << " mode " << c.mode;
    }
    EXPECT_EQ(board.command(2), 4u) << "unknown";
    EXPECT_EQ(board.command(0xFFFFFFFF), 4u) << "unknown";
    EXPECT_EQ(board.command(16), 3u) << "area 2 of 4M cannot hold a 65536 x 65536 array";
    EXPECT_EQ(board.fft_init(512, 1), 0u);
    // Each 512 x 512 spectrum takes 512 * 512 * 8 bytes, or 2M, so two of them fill 4M and leave
    // no room for the program and the other areas. One alone fits, as the next command shows.
    EXPECT_EQ(board.command(34), 3u) << "4M cannot hold both spectra";
    EXPECT_EQ(board.command(16), 0u);
    EXPECT_EQ(board.fft_init(1024, 1), 0u);
    // A 1024 x 1024 spectrum takes 8M, but the second one starts only 2M after the first.
    EXPECT_EQ(board.command(34), 3u) << "1024 x 1024 does not fit below the second spectrum";
    EXPECT_EQ(board.command(15), 0u) << "eject without a window";
    // Replaces the board's own answer for command 15 until it is set back to auto.
    ASSERT_EQ(vizi_emu_configure("result.15=42"), 0);
    EXPECT_EQ(board.command(15), 42u);
    // Areas are numbered 0 to 2, so 3 is refused by a command that works on an area, while command
    // 15 uses none and still succeeds.
    ASSERT_EQ(vizi_emu_configure("areano=3;result.15=auto"), 0);
    EXPECT_EQ(read_word(board.areano), 3u);
    EXPECT_EQ(board.command(3), 5u) << "_areano out of range";
    EXPECT_EQ(board.command(15), 0u);
}

TEST_F(Commands, LayoutKeepsAreasApartInBothImages) {
    for (int variant : {0, 1}) {
        for (const std::uint32_t n : {2u, 512u, 65536u, 1u << 20}) {
            Board board;
            board.boot("", variant);
            ASSERT_EQ(board.fft_init(n, 1), 0u) << n;
            struct Region {
                std::uint32_t at;
                std::uint64_t bytes;
            };
            // n complex values of 8 bytes plus 16 spare bytes, so 4112 bytes for n = 512. The
            // spare room matches the 2n + 4 floats that other tests upload.
            const std::uint64_t area = 8ull * n + 16;
            const Region regions[] = {{board.window, 4ull * n},
                                      {board.filter, 4ull * (n / 2 + 1)},
                                      {board.data[0], area},
                                      {board.data[1], area},
                                      {board.data[2], n <= 4096 ? 8ull * n * n : area}};
            for (const auto& r : regions) {
                // Areas start on 64-byte boundaries and not below 0x10000.
                EXPECT_EQ(r.at % 64, 0u);
                EXPECT_GE(r.at, 0x10000u);
                for (const auto& s : regions) {
                    if (&r != &s) {
                        // Regions are half-open, so one may begin exactly where another ends. The
                        // sizes are 64-bit, which keeps the sums from wrapping.
                        EXPECT_TRUE(r.at + r.bytes <= s.at || s.at + s.bytes <= r.at)
                            << "n=" << n << " regions overlap";
                    }
                }
            }
            if (n <= 512) {
                EXPECT_EQ(board.command(34), 0u) << "room for the second spectrum";
            }
        }
    }
}

// The same values on each call, with no symmetry, so that a reversed or conjugated result does not
// pass by chance.
std::vector<float> signal(std::size_t floats) {
    std::vector<float> v(floats);
    for (std::size_t i = 0; i < floats; ++i) {
        v[i] = std::sin(0.37f * static_cast<float>(i)) + 0.25f * static_cast<float>(i % 5);
    }
    return v;
}

TEST_F(Commands, TransformsScaleByModeAndHonourRealMarkAndWindow) {
    const std::size_t n = 32;
    for (const std::uint32_t mode : {1u, 2u}) {
        for (const char* engine : {"engine=fftw", "engine=portable"}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " " << engine);
            // Only a probe for whether this build has the engine; boot resets the emulator and
            // passes the setting again.
            if (std::string(engine) == "engine=fftw" && vizi_emu_configure(engine) != 0) {
                continue;  // built without FFTW: the portable engine is the board's only one
            }
            Board board;
            board.boot(engine);
            ASSERT_EQ(board.fft_init(n, mode), 0u);
            const auto x = signal(2 * n);
            // Mode 2 divides by n in the forward transform, mode 1 leaves it unscaled.
            const double fwd = mode == 2 ? 1.0 / n : 1.0;
            auto ref = reference::direct_dft(reference::to_complex(x.data(), n), -1);
            for (auto& v : ref) {
                v *= fwd;
            }
            board.put(board.data[1], x);
            // Makes the following commands work on data[1]. It comes after boot, whose reset would
            // undo it.
            ASSERT_EQ(vizi_emu_configure("areano=1"), 0);
            ASSERT_EQ(board.command(3), 0u);
            auto got = board.get(board.data[1], 2 * n);
            EXPECT_LE(reference::relative_error(reference::to_complex(got.data(), n), ref),
                      reference::fft_tolerance(n));
            // The inverse runs on the forward result left in the area, so both roundings add up
            // and the bound below is doubled.
            ASSERT_EQ(board.command(4), 0u);
            got = board.get(board.data[1], 2 * n);
            EXPECT_LE(reference::relative_error(reference::to_complex(got.data(), n),
                                                reference::to_complex(x.data(), n)),
                      2 * reference::fft_tolerance(n));

            // Real input, windowed: the imaginary words (here garbage) count as 0.
            std::vector<float> w(n);
            for (std::size_t i = 0; i < n; ++i) {
                w[i] = 0.5f - 0.5f * std::cos(2.0f * 3.14159265f * static_cast<float>(i) / n);
            }
            board.put(board.window, w);
            // Command 14 puts the window just uploaded into use; uploading alone does not.
            ASSERT_EQ(board.command(14), 0u);
            std::vector<reference::cplx> real_in(n);
            for (std::size_t i = 0; i < n; ++i) {
                // Only the even places of x count, each weighted before the transform. The odd
                // places stay in the upload as garbage the board has to ignore.
                real_in[i] = static_cast<double>(x[2 * i]) * w[i];
            }
            ref = reference::direct_dft(real_in, -1);
            for (auto& v : ref) {
                v *= fwd;
            }
            board.put(board.data[1], x);
            // Marks the data as real for the next transform only, so it must come straight before
            // command 3.
            ASSERT_EQ(board.command(18), 0u);
            ASSERT_EQ(board.command(3), 0u);
            got = board.get(board.data[1], 2 * n);
            EXPECT_LE(reference::relative_error(reference::to_complex(got.data(), n), ref),
                      reference::fft_tolerance(n));
            // The mark is spent, the window ejected: a plain complex transform again.
            ASSERT_EQ(board.command(15), 0u);
            // The data is loaded again since transforms work in place. If the mark still held, the
            // imaginary parts would be dropped and the error would be large.
            board.put(board.data[1], x);
            ASSERT_EQ(board.command(3), 0u);
            got = board.get(board.data[1], 2 * n);
            ref = reference::direct_dft(reference::to_complex(x.data(), n), -1);
            for (auto& v : ref) {
                v *= fwd;
            }
            EXPECT_LE(reference::relative_error(reference::to_complex(got.data(), n), ref),
                      reference::fft_tolerance(n));
        }
    }
}

TEST_F(Commands, PowerLogAndBandMeasures) {
    const std::size_t n = 16;
    Board board;
    board.boot();
    ASSERT_EQ(board.fft_init(n, 1), 0u);
    // Used directly as a spectrum; no transform runs in this test.
    const auto x = signal(2 * n + 4);
    std::vector<float> f(n / 2 + 1);
    for (std::size_t k = 0; k < f.size(); ++k) {
        f[k] = 0.5f + static_cast<float>(k) / 8.0f;
    }
    board.put(board.filter, f);
    // Puts the uploaded gains into use for the power and for the band sums below.
    ASSERT_EQ(board.command(19), 0u);
    board.put(board.data[0], x);
    // Replaces the spectrum by n/2 + 1 plain floats, one power per bin, so the area must be loaded
    // again before the band commands.
    ASSERT_EQ(board.command(6), 0u);
    auto p = board.get(board.data[0], n / 2 + 1);
    double total = 0, band = 0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double e = (double(x[2 * k]) * x[2 * k] + double(x[2 * k + 1]) * x[2 * k + 1]) * f[k];
        EXPECT_NEAR(p[k], e, 1e-5 * (1 + e)) << k;
        total += e;
        // Bins 2 to 5 are the whole bins between the limits 1.6 and 5.4 used below.
        band += (k >= 2 && k <= 5) ? e : 0;
    }
    ASSERT_EQ(board.command(5), 0u);
    const auto db = board.get(board.data[0], n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        // Command 5 turns the powers already in the area into decibels. Powers are floored at
        // 1e-30, so an empty bin reads -300 dB and not minus infinity.
        EXPECT_NEAR(db[k], 10 * std::log10(std::max<double>(p[k], 1e-30)), 1e-4) << k;
    }
    board.put(board.data[0], x);
    ASSERT_EQ(board.command(9), 0u);
    EXPECT_NEAR(bits_float(read_word(board.outscl)), std::sqrt(total), 1e-5 * std::sqrt(total));
    // Limits outside the spectrum are clipped to the full range, while reversed limits and NaN
    // select no bin and give 0.
    const struct {
        float from, to;
        double want;
    } bands[] = {{1.6f, 5.4f, band}, {-3.0f, 100.0f, total}, {6.0f, 2.0f, 0.0}, {NAN, NAN, 0.0}};
    for (const auto& b : bands) {
        // Both limits travel through the same word, so command 10 must have taken the lower one
        // before the upper one is written for command 11.
        write_word(board.cnsscl, float_bits(b.from));
        ASSERT_EQ(board.command(10), 0u);
        write_word(board.cnsscl, float_bits(b.to));
        ASSERT_EQ(board.command(11), 0u);
        ASSERT_EQ(board.command(12), 0u);
        EXPECT_NEAR(bits_float(read_word(board.outscl)), std::sqrt(b.want), 1e-5 * (1 + b.want))
            << b.from << ".." << b.to;
    }
}

TEST_F(Commands, PeakScanRefinesByParabolaOnLogPower) {
    const std::size_t n = 16;
    Board board;
    board.boot();
    ASSERT_EQ(board.fft_init(n, 1), 0u);
    // With a, b, c the log powers below, at and above the highest bin, the offset is (a - c) /
    // (2(a - 2b + c)). For magnitudes 3, 4, 1 that is about -0.328, so the peak lies near 2.672.
    // In the tie b equals c, which makes the offset 0.5 whatever the floor of the empty bin is.
    const struct {
        std::vector<float> magnitudes;  // bins 0..N/2
        float want;
    } cases[] = {
        {{0, 1, 2, 4, 2, 1, 0, 0, 0}, 3.0f},
        // ln |X|^2 at bins 2, 3, 4: 2 ln 3, 2 ln 4, 0.
        {{0, 1, 3, 4, 1, 0, 0, 0, 0},
         3.0f + static_cast<float>(std::log(3.0) / (2 * std::log(3.0) - 4 * std::log(4.0)))},
        // Gaussian |X| = exp(-(k - 5.3)^2 / 2): exact.
        {{0.0000008f, 0.0000966f, 0.0043178f, 0.0710054f, 0.4295574f, 0.9559975f, 0.7827045f,
          0.2357461f, 0.0261214f},
         5.3f},
        {{9, 1, 0, 0, 0, 0, 0, 0, 0}, 0.0f},  // edge bin: no refinement
        {{0, 0, 0, 0, 0, 0, 0, 1, 5}, 8.0f},  // N/2: no refinement
        // Tie: the first bin, refined towards the zero (floored) neighbour.
        {{0, 2, 2, 0, 0, 0, 0, 0, 0}, 1.5f},
    };
    for (const auto& c : cases) {
        std::vector<float> spectrum(2 * n + 4, 0.0f);
        for (std::size_t k = 0; k < c.magnitudes.size(); ++k) {
            // Put the magnitude in the imaginary part with a sign to exercise |X|.
            spectrum[2 * k + 1] = (k % 2 ? -1.0f : 1.0f) * c.magnitudes[k];
        }
        // A decoy in bin 9, larger than any listed magnitude; a scan running one bin too far would
        // report it.
        spectrum[2 * (n / 2 + 1)] = 100.0f;  // beyond N/2: not scanned
        board.put(board.data[0], spectrum);
        ASSERT_EQ(board.command(13), 0u);
        EXPECT_NEAR(bits_float(read_word(board.outscl)), c.want, 1e-5);
    }
}

TEST_F(Commands, CrossCorrelationOnTheBoardMatchesConjugateProduct) {
    const std::size_t n = 8, m = n * n;
    for (const std::uint32_t mode : {1u, 2u}) {
        Board board;
        board.boot();
        ASSERT_EQ(board.fft_init(n, mode), 0u);
        const auto a = signal(2 * m);
        auto b = signal(2 * m + 6);
        // Drops three complex points, so b is the same signal started later and still has 2m
        // floats.
        b.erase(b.begin(), b.begin() + 6);
        board.put(board.data[2], a);
        // The board expects the second spectrum 0x200000 bytes after the first.
        board.put(board.data[2] + 0x200000, b);
        ASSERT_EQ(board.command(34), 0u);
        // The result replaces the first spectrum in data[2].
        const auto got = board.get(board.data[2], 2 * m);
        std::vector<reference::cplx> prod(m);
        for (std::size_t i = 0; i < m; ++i) {
            prod[i] = std::conj(reference::cplx(a[2 * i], a[2 * i + 1])) *
                      reference::cplx(b[2 * i], b[2 * i + 1]);
        }
        auto want = reference::dft_2d(prod, n, +1);
        for (auto& v : want) {
            // The inverse is divided by all m points in mode 1 and left unscaled in mode 2, the
            // counterpart of the forward scaling.
            v *= mode == 1 ? 1.0 / m : 1.0;
        }
        EXPECT_LE(reference::relative_error(reference::to_complex(got.data(), m), want),
                  2 * reference::fft_tolerance(m))
            << "mode " << mode;
    }
}

}  // namespace
