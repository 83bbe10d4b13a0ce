// Every board size a command sets is planned fully once and kept in the
// wisdom file of the user's cache: the first run at a size writes it, a
// later run at that size finds the plans and writes nothing, a run at a new
// size adds to it, and image sizes are planned as 2-D transforms.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"

namespace zt {
namespace {

using test::TempDir;

class KeptPlans : public testing::Test {
  protected:
    test::Outcome run(const TempDir& dir, std::vector<std::string> args,
                      const test::Env& env = {}) {
        args.insert(args.end(), {"--images", ZADADOR_TEST_DSP_DIR, "--quiet"});
        return test::run_program(ZADADOR_CLI_PATH, dir.path(), args, env);
    }
    static std::string wisdom(const TempDir& dir) {
        return dir.path() + "/.cache/zadador/fftwf.wisdom";
    }
    // The file's inode (a replacement by rename changes it), 0 when missing.
    static ino_t inode(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    TempDir dir;
};

TEST_F(KeptPlans, FirstRunAtASizeKeepsItLaterRunsWriteNothing) {
    test::write_tones_wav(dir.file("t.wav"), 8000, 2.0, {{440, 0.5}});
    const std::vector<std::string> at4096 = {"spectrum", "t.wav", "-n",   "4096",
                                             "--no-png", "--csv", "a.csv"};
    ASSERT_EQ(run(dir, at4096).status, 0);
    const ino_t first = inode(wisdom(dir));
    ASSERT_NE(first, 0u) << "no wisdom file after the first run";
    const std::string kept = test::read_file(wisdom(dir));

    const auto again = run(dir, at4096);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(inode(wisdom(dir)), first) << "a run at a kept size rewrote the file";
    EXPECT_EQ(test::read_file(wisdom(dir)), kept);

    ASSERT_EQ(run(dir, {"spectrum", "t.wav", "-n", "8192", "--no-png", "--csv", "b.csv"}).status,
              0);
    EXPECT_NE(inode(wisdom(dir)), first) << "a new size was not added";
    EXPECT_GT(test::read_file(wisdom(dir)).size(), kept.size());
}

TEST_F(KeptPlans, WisdomOffKeepsNothing) {
    test::write_tones_wav(dir.file("t.wav"), 8000, 1.0, {{440, 0.5}});
    const auto r = run(dir, {"spectrum", "t.wav", "-n", "1024", "--no-png", "--csv", "a.csv"},
                       {{"ZADADOR_EMU", "wisdom=off"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(inode(wisdom(dir)), 0u);
    EXPECT_EQ(r.err, "");
}

// correlate's size is planned as an N x N transform: afterwards the
// warm-up of that 2-D size finds it kept and leaves the file alone.
TEST_F(KeptPlans, ImageSizesArePlannedAsSquares) {
    write_grey_png(dir.file("a.png"), {64, 64, test::texture(64, 64, 1)});
    write_grey_png(dir.file("b.png"), {64, 64, test::texture(64, 64, 1)});
    const auto r = run(dir, {"correlate", "a.png", "b.png", "--size", "64", "--no-png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ino_t kept = inode(wisdom(dir));
    ASSERT_NE(kept, 0u);
    const auto warm =
        test::run_program(ZADADOR_CLI_PATH, dir.path(), {"wisdom", "--size-2d", "64", "--quiet"});
    ASSERT_EQ(warm.status, 0) << warm.err;
    EXPECT_EQ(inode(wisdom(dir)), kept) << "the 64 x 64 plans were not kept";
}

}  // namespace
}  // namespace zt
