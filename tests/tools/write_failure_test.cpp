// A write that fails is never reported as success: on a full device
// (/dev/full), a full file system (a small tmpfs, filled) and under a file
// size limit (RLIMIT_FSIZE), every subcommand's every output kind ends the
// run with status 1 and one line naming the output, and leaves no staged
// copy behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "child_process.h"
#include "fixtures.h"
#include "image_io.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// One output of one subcommand: args with "OUT" for a file output, or an
// output on standard output (to_stdout) when args have no "OUT".
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    const char* shown;  // how the message names the output; OUT: the output's name
    // Under a file size limit the CSV staged for /dev/null fails first.
    const char* shown_under_limit = nullptr;
};

std::ostream& operator<<(std::ostream& o, const FailureCase& c) {
    return o << c.name;
}

const FailureCase kCases[] = {
    {"spectrum_csv", {"spectrum", "t.wav", "--no-png", "--csv", "OUT"}, "OUT"},
    {"spectrum_json", {"spectrum", "t.wav", "--no-png", "--json", "OUT"}, "OUT"},
    {"spectrum_png",
     {"spectrum", "t.wav", "--csv", "/dev/null", "--png", "OUT"},
     "OUT",
     "/dev/null"},
    {"spectrum_csv_stdout", {"spectrum", "t.wav", "--no-png", "--csv", "-"}, "standard output"},
    {"spectrum_table_of_status",
     {"spectrum", "t.wav", "--no-png", "--csv", "/dev/null"},
     "standard output",
     "/dev/null"},
    {"spectrogram_csv", {"spectrogram", "t.wav", "--no-png", "--csv", "OUT"}, "OUT"},
    {"spectrogram_npy", {"spectrogram", "t.wav", "--no-png", "--npy", "OUT"}, "OUT"},
    {"spectrogram_png", {"spectrogram", "t.wav", "--png", "OUT"}, "OUT"},
    {"spectrogram_npy_stdout",
     {"spectrogram", "t.wav", "--no-png", "--npy", "-"},
     "standard output"},
    {"bands_table", {"bands", "t.wav", "--octave-fraction", "3"}, "standard output"},
    {"bands_json", {"bands", "t.wav", "--json", "OUT"}, "OUT"},
    {"bands_json_stdout",
     {"bands", "t.wav", "--octave-fraction", "3", "--json"},
     "standard output"},
    {"peak_table", {"peak", "t.wav"}, "standard output"},
    {"peak_json", {"peak", "t.wav", "--json", "OUT"}, "OUT"},
    {"peak_json_stdout", {"peak", "t.wav", "--json"}, "standard output"},
    {"correlate_png", {"correlate", "a.png", "b.png", "--png", "OUT"}, "OUT"},
    {"correlate_report", {"correlate", "a.png", "b.png", "--no-png"}, "standard output"},
    {"correlate_json", {"correlate", "a.png", "b.png", "--no-png", "--json"}, "standard output"},
    {"doctor_report", {"doctor", "--no-start"}, "standard output"},
};

bool to_stdout(const FailureCase& c) {
    return std::find(c.args.begin(), c.args.end(), "OUT") == c.args.end();
}

struct Outcome {
    int wstatus = 0;
    std::string err;
    std::vector<std::string> left;  // staged copies left in the output's folder
    std::string skipped;            // why the case could not run
};

class WriteFailure : public ::testing::TestWithParam<FailureCase> {
  protected:
    void SetUp() override {
        fs::create_directory(dir.file("tmp"));
        fs::create_directory(dir.file("full"));
        test::write_tones_wav(dir.file("t.wav"), 8000, 1.0, {{1000, 0.5}, {2500, 0.1}});
        test::write_patch_pair(dir.file("a.png"), dir.file("b.png"));
        // The user's registry names the board program: under a file size
        // limit the program then writes no registry of its own.
        test::write_file(dir.file("user.reg"),
                         "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\"
                         "ZadaDOR\\Parameters]\r\n\"PATH\"=\"" +
                             fs::path(ZADADOR_TEST_DSP_DIR).parent_path().string() + "\"\r\n");
    }

    test::Launch launch(const FailureCase& c, const std::string& out) const {
        test::Launch l;
        l.dir = dir.path();
        for (const std::string& a : c.args) {
            l.args.push_back(a == "OUT" ? out : a);
        }
        l.env = {{"TMPDIR", dir.file("tmp")}, {"ZADADOR_REGISTRY", dir.file("user.reg")}};
        return l;
    }

    // Runs the case with its output (a file, or standard output opened on
    // out) and collects what it left.
    Outcome run(const FailureCase& c, const std::string& out, unsigned long long limit = 0) {
        test::Launch l = launch(c, out);
        l.file_limit = limit;
        int stdout_fd = -1;
        if (to_stdout(c)) {
            stdout_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            l.stdout_fd = stdout_fd;
        }
        // Messages through a pipe, which no file size limit cuts short.
        int err[2];
        if (pipe(err) != 0) {
            throw std::runtime_error("pipe failed");
        }
        l.stderr_fd = err[1];
        Outcome o;
        {
            test::Child child(ZADADOR_CLI_PATH, l);
            close(err[1]);
            char buffer[4096];
            for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
                o.err.append(buffer, static_cast<std::size_t>(n));
            }
            close(err[0]);
            o.wstatus = child.wait();
        }
        if (stdout_fd >= 0) {
            close(stdout_fd);
        }
        o.left = test::entries_starting(fs::path(out).parent_path().string(), ".zadador-");
        return o;
    }

    void expect_failure_named(const FailureCase& c, const Outcome& o, const std::string& out,
                              bool limited = false) {
        std::string shown = std::string(c.shown) == "OUT" ? out : c.shown;
        if (limited && c.shown_under_limit != nullptr) {
            shown = c.shown_under_limit;
        }
        EXPECT_EQ(test::describe_status(o.wstatus), "exit 1") << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_NE(o.err.find(shown + ": cannot write"), std::string::npos) << o.err;
        EXPECT_TRUE(o.left.empty()) << o.left.front();
        EXPECT_TRUE(test::entries_starting(dir.file("tmp"), "zadador-").empty());
    }

    test::TempDir dir;
};

TEST_P(WriteFailure, OnAFullDevice) {
    const FailureCase& c = GetParam();
    const Outcome o = run(c, "/dev/full");
    expect_failure_named(c, o, "/dev/full");
}

TEST_P(WriteFailure, UnderAFileSizeLimit) {
    const FailureCase& c = GetParam();
    const std::string out = dir.file("out");
    // Smaller than any output; the run writes no other file.
    const Outcome o = run(c, out, 48);
    expect_failure_named(c, o, out, true);
}

// The case run in a mount namespace of its own, with a small tmpfs on
// dir/full filled to the last byte; the outcome comes back through a pipe.
TEST_P(WriteFailure, OnAFullFileSystem) {
    const FailureCase& c = GetParam();
    const std::string full = dir.file("full"), out = full + "/out";
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t helper = fork();
    if (helper == 0) {
        close(report[0]);
        std::string text;
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0) {
            text = std::string("skip:a tmpfs in a mount namespace of its own needs root (") +
                   std::strerror(errno) + ")";
        } else {
            const int fill = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            const std::string block(4096, 'f');
            while (write(fill, block.data(), block.size()) > 0) {
            }
            while (write(fill, block.data(), 1) > 0) {
            }
            close(fill);
            const Outcome o = run(c, out);
            text = std::to_string(o.wstatus) + "\n" + o.err;
            for (const std::string& name : o.left) {
                text += "left:" + name + "\n";
            }
            umount(full.c_str());
        }
        (void)!write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(report[0]);
    int ignored;
    waitpid(helper, &ignored, 0);
    if (text.rfind("skip:", 0) == 0) {
        GTEST_SKIP() << text.substr(5);
    }
    Outcome o;
    const std::size_t line = text.find('\n');
    ASSERT_NE(line, std::string::npos) << text;
    o.wstatus = std::stoi(text.substr(0, line));
    for (std::string rest = text.substr(line + 1); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        const std::string one = rest.substr(0, end + 1);
        if (one.rfind("left:", 0) == 0) {
            o.left.push_back(one.substr(5, one.size() - 6));
        } else {
            o.err += one;
        }
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    expect_failure_named(c, o, out);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteFailure, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo's folder of results on a full file system and under a size
// limit: the failure names the file that could not be written, and the
// folder holds no staged copy.
TEST(WriteFailureDemo, UnderAFileSizeLimit) {
    test::TempDir dir;
    fs::create_directory(dir.file("tmp"));
    test::Launch l;
    l.dir = dir.path();
    l.args = {"demo", "-o", "d", "--images", ZADADOR_TEST_DSP_DIR};
    l.env = {{"TMPDIR", dir.file("tmp")}};
    l.file_limit = 4096;
    test::Child child(ZADADOR_CLI_PATH, l);
    const int status = child.wait(120000);
    const std::string err = test::read_file(dir.file(".stderr"));
    EXPECT_EQ(test::describe_status(status), "exit 1") << err;
    EXPECT_NE(err.find("zadador: d/"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    EXPECT_TRUE(test::entries_starting(dir.file("d"), ".zadador-").empty());
}

}  // namespace
}  // namespace zt
