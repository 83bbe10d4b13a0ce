// A run ended by a signal leaves nothing of its own behind and ends with
// the signal's status; what a run killed outright (SIGKILL) left is removed
// by the next run once its owner is gone; the final renames are not cut in
// two by a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "cleanup.h"
#include "fixtures.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

class Interrupt : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(dir.file("tmp")); }
    void TearDown() override {
        std::error_code ec;
        for (const std::string& path : made_in_tmp) {
            fs::remove_all(path, ec);
        }
    }

    test::Launch launch(std::vector<std::string> args) const {
        args.insert(args.end(), {"--images", ZADADOR_TEST_DSP_DIR});
        test::Launch l;
        l.dir = dir.path();
        l.args = std::move(args);
        l.env = {{"TMPDIR", dir.file("tmp")}};
        return l;
    }

    // Nothing of the run with this id in the output folder, the temporary
    // folder or /tmp.
    void expect_nothing_left(pid_t pid) const {
        const std::string own = "zadador-" + std::to_string(pid) + "-";
        EXPECT_TRUE(test::entries_starting(dir.path(), ".zadador-").empty());
        EXPECT_TRUE(test::entries_starting(dir.file("tmp"), "zadador-").empty());
        EXPECT_TRUE(test::entries_starting("/tmp", own).empty());
    }

    test::TempDir dir;
    std::vector<std::string> made_in_tmp;  // removed by TearDown
};

// Waits until a file starting with prefix in folder holds data, at most
// 20 s.
bool wait_for_data(const std::string& folder, const std::string& prefix) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& name : test::entries_starting(folder, prefix)) {
            std::error_code ec;
            if (fs::file_size(folder + "/" + name, ec) > 4096) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(Interrupt, SignalsOnAnEndlessStreamLeaveNothingBehind) {
    test::write_file(dir.file("o.npy"), "old");
    // Each signal at moments from the start (handlers perhaps not yet in
    // place) to well into the run, and once the staged files hold data.
    const int delays_ms[] = {0, 30, 120, 400, -1};
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const int delay : delays_ms) {
            for (const bool to_stdout : {false, true}) {
                SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay) +
                             " ms" + (to_stdout ? ", --npy -" : ""));
                int feed[2];
                ASSERT_EQ(pipe(feed), 0);
                const pid_t writer = test::endless_wav(feed[1], feed[0], 8000);
                close(feed[1]);
                test::Launch l = launch({"spectrogram", "-", "--npy", to_stdout ? "-" : "o.npy",
                                         "--png", "o.png", "--csv", "c.csv", "-n", "256"});
                l.stdin_fd = feed[0];
                test::Child child(ZADADOR_CLI_PATH, l);
                close(feed[0]);
                if (delay >= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                } else {
                    EXPECT_TRUE(wait_for_data(to_stdout ? dir.file("tmp") : dir.path(),
                                              to_stdout ? "zadador-" : ".zadador-"));
                }
                kill(child.pid(), sig);
                const int status = child.wait(20000);
                int ignored;
                waitpid(writer, &ignored, 0);
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
                    << test::describe_status(status);
                expect_nothing_left(child.pid());
                EXPECT_EQ(test::read_file(dir.file("o.npy")), "old");
                EXPECT_FALSE(fs::exists(dir.file("c.csv")));
                EXPECT_FALSE(fs::exists(dir.file("o.png")));
            }
        }
    }
}

TEST_F(Interrupt, AReaderThatLeavesEndsTheRunQuietlyBySigpipe) {
    test::write_tones_wav(dir.file("t.wav"), 8000, 20.0, {{1000, 0.5}});
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"staged_csv", {"spectrogram", "t.wav", "--no-png", "--csv", "-", "-n", "256"}},
        {"table", {"bands", "t.wav", "--octave-fraction", "3"}},
        {"json", {"spectrum", "t.wav", "--no-png", "--json", "-", "-n", "32768"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        test::Launch l = launch(c.args);
        l.stdout_fd = out[1];
        test::Child child(ZADADOR_CLI_PATH, l);
        close(out[1]);
        // Like head -c 10: a few bytes (or none), then gone.
        char some[10];
        if (std::string(c.name) != "table") {
            EXPECT_GT(read(out[0], some, sizeof some), 0);
        }
        close(out[0]);
        const int status = child.wait(20000);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE)
            << test::describe_status(status);
        // Quiet: nothing but the note that a new size was planned (a size
        // this test's private cache has never seen may take over a second).
        std::string err = test::read_file(dir.file(".stderr"));
        const std::string planned = "zadador: planned the board's ";
        if (err.rfind(planned, 0) == 0 && err.find('\n') == err.size() - 1) {
            err.clear();
        }
        EXPECT_EQ(err, "");
        expect_nothing_left(child.pid());
    }
}

TEST_F(Interrupt, ASignalWhileAFifoWaitsForItsReaderSaysWhatWasReplaced) {
    test::write_tones_wav(dir.file("t.wav"), 8000, 0.5, {{1000, 0.5}});
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The CSV is renamed into place; the PNG then waits for a reader that
    // never comes.
    test::Child child(ZADADOR_CLI_PATH,
                      launch({"spectrum", "t.wav", "--csv", "s.csv", "--png", "fifo"}));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(dir.file("s.csv")) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(child.pid(), SIGTERM);
    const int status = child.wait(20000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << test::describe_status(status);
    EXPECT_EQ(test::read_file(dir.file(".stderr")),
              "zadador: interrupted; replaced: s.csv; not written whole: fifo\n");
    expect_nothing_left(child.pid());
}

// A process id that no process has: a child that has ended and been reaped.
pid_t dead_pid() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    int ignored;
    waitpid(pid, &ignored, 0);
    return pid;
}

TEST_F(Interrupt, TheNextRunRemovesWhatADeadOwnerLeft) {
    test::write_tones_wav(dir.file("t.wav"), 8000, 0.5, {{1000, 0.5}});
    const std::string dead = std::to_string(dead_pid());
    const std::string live = std::to_string(getpid());
    // A private registry folder with its content, a staged standard output
    // and a staged file beside an output, as SIGKILL leaves them; and the
    // same names of a process that still runs (this test).
    for (const std::string& owner : {dead, live}) {
        const std::string folder = "/tmp/zadador-" + owner + "-kil1ed";
        made_in_tmp.push_back(folder);
        fs::create_directories(folder + "/dsp");
        fs::create_symlink(dir.file("t.wav"), folder + "/dsp/brelmo.out");
        test::write_file(folder + "/registry.reg", "x");
        test::write_file(dir.file("tmp/zadador-" + owner + "-stdout"), "x");
        test::write_file(dir.file(".zadador-" + owner + "-staged"), "x");
    }
    // Names the program never makes stay.
    test::write_file(dir.file(".zadador-" + dead + "-toolongname"), "x");
    test::write_file(dir.file(".zadador-x" + dead + "-abcdef"), "x");
    test::Child child(ZADADOR_CLI_PATH,
                      launch({"spectrum", "t.wav", "--no-png", "--csv", "s.csv"}));
    ASSERT_EQ(test::describe_status(child.wait()), "exit 0")
        << test::read_file(dir.file(".stderr"));
    EXPECT_FALSE(fs::exists("/tmp/zadador-" + dead + "-kil1ed"));
    EXPECT_FALSE(fs::exists(dir.file("tmp/zadador-" + dead + "-stdout")));
    EXPECT_FALSE(fs::exists(dir.file(".zadador-" + dead + "-staged")));
    EXPECT_TRUE(fs::exists(dir.file("t.wav"))) << "a link's target was removed";
    EXPECT_TRUE(fs::exists("/tmp/zadador-" + live + "-kil1ed/registry.reg"));
    EXPECT_TRUE(fs::exists(dir.file("tmp/zadador-" + live + "-stdout")));
    EXPECT_TRUE(fs::exists(dir.file(".zadador-" + live + "-staged")));
    EXPECT_TRUE(fs::exists(dir.file(".zadador-" + dead + "-toolongname")));
    EXPECT_TRUE(fs::exists(dir.file(".zadador-x" + dead + "-abcdef")));
}

// Runs body in a child process and returns its wait status.
template <class Body>
int in_child(Body&& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(Interrupt, ASignalRemovesRememberedPathsNewestFirst) {
    const std::string folder = dir.file("private"), file = folder + "/f";
    const int status = in_child([&] {
        cleanup::install();
        mkdir(folder.c_str(), 0700);
        cleanup::remember(folder, true);
        test::write_file(file, "x");
        cleanup::remember(file, false);
        raise(SIGHUP);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << test::describe_status(status);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(Interrupt, ASignalDuringTheFinalRenamesWaitsUntilTheyAreDone) {
    const std::string staged = dir.file("staged"), done = dir.file("done");
    const int status = in_child([&] {
        cleanup::install();
        test::write_file(staged, "x");
        const int handle = cleanup::remember(staged, false);
        {
            const cleanup::Deferred hold;
            raise(SIGTERM);
            // Still running: the rename happens, then the signal ends the run.
            std::rename(staged.c_str(), done.c_str());
            cleanup::forget(handle);
        }
        test::write_file(dir.file("after"), "x");
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << test::describe_status(status);
    EXPECT_TRUE(fs::exists(done));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::exists(dir.file("after")));
}

}  // namespace
}  // namespace zt
