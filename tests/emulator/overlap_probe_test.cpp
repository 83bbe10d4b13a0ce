// The overlap probe (setting overlap_probe=US): driver calls from two
// threads at once are seen and counted, calls one after another never are,
// and the probe is off by default and after a reset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "board_session.h"

namespace {

constexpr std::uint32_t kWord = 0x10000;  // plain board memory, outside the mailbox

class OverlapProbe : public testing::Test {
  protected:
    void SetUp() override { board.boot("memory=1M"); }
    void TearDown() override { vizi_emu_reset(); }

    // count data-word reads on each of threads threads, all started together.
    void read_words(int threads, int count) {
        std::atomic<int> ready{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                ++ready;
                while (ready.load() < threads) {
                    std::this_thread::yield();
                }
                std::uint32_t word = 0;
                for (int i = 0; i < count; ++i) {
                    DrvReadWord(kWord, &word);
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
    }

    // Rounds of two threads' 50 calls each until the probe has counted at
    // least want overlaps; a loaded machine may run the two one after
    // another now and then, a working probe sees them within a few rounds.
    std::uint64_t overlaps_within_rounds(std::uint64_t want) {
        for (int round = 0; round < 100 && vizi_emu_overlap_count() < want; ++round) {
            read_words(2, 50);
        }
        return vizi_emu_overlap_count();
    }

    session::Board board;
};

TEST_F(OverlapProbe, CountsCallsFromTwoThreadsAtOnce) {
    ASSERT_EQ(vizi_emu_configure("overlap_probe=200"), 0);
    // Each call lasts 200 us: of two threads' 50 calls each, nearly all
    // fall into the other thread's window.
    EXPECT_GE(overlaps_within_rounds(10), 10u);
}

TEST_F(OverlapProbe, CallsOneAfterAnotherNeverOverlap) {
    ASSERT_EQ(vizi_emu_configure("overlap_probe=200"), 0);
    read_words(1, 100);
    std::uint32_t word = 0;
    for (int i = 0; i < 20; ++i) {
        DrvWriteWord(kWord, &word, 0);
        DrvReadBlock(kWord, 1, &word);
    }
    EXPECT_EQ(vizi_emu_overlap_count(), 0u);
}

TEST_F(OverlapProbe, IsOffByDefaultAndAfterAReset) {
    read_words(2, 2000);  // calls that do overlap, now and then, unseen
    EXPECT_EQ(vizi_emu_overlap_count(), 0u);
    ASSERT_EQ(vizi_emu_configure("overlap_probe=200"), 0);
    ASSERT_GT(overlaps_within_rounds(1), 0u);
    vizi_emu_reset();
    EXPECT_EQ(vizi_emu_overlap_count(), 0u);
    board.boot("memory=1M");
    read_words(2, 50);
    EXPECT_EQ(vizi_emu_overlap_count(), 0u);
}

TEST_F(OverlapProbe, RefusesValuesOutOfRange) {
    for (const char* text :
         {"overlap_probe=-1", "overlap_probe=100001", "overlap_probe=x", "overlap_probe="}) {
        EXPECT_NE(vizi_emu_configure(text), 0) << text;
    }
    EXPECT_EQ(vizi_emu_configure("overlap_probe=100000"), 0);
    EXPECT_EQ(vizi_emu_configure("overlap_probe=0"), 0);
}

}  // namespace
