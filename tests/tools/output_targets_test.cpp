// The program's outputs keep what their target is: devices, FIFOs and
// /dev/stdout are written, never replaced; links are followed and left as
// they were; a replaced file keeps its mode (and owner), a hard-linked one
// stays one file; folders, inputs and one file named twice are refused
// before any work. Also the names in JSON, and side inputs that are not
// regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "child_process.h"
#include "fixtures.h"
#include "image_io.h"
#include "output.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// What one run of the program left behind. wstatus is the raw status from wait, so a death by
// signal stays distinct from an exit code.
struct Result {
    int wstatus = 0;
    std::string out, err;
    // Gives -1 for a run that did not exit normally, so a crash fails a comparison with 0 and with
    // 2 alike.
    int exit_code() const { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1; }
};

// Reads everything from fd on a thread of its own until the writer closes.
class Drain {
  public:
    // The thread starts in the initializer list and from then on owns fd: it reads the descriptor
    // and closes it, so the caller must not close it.
    explicit Drain(int fd)
        : thread_([this, fd] {
              char buffer[1 << 16];
              for (;;) {
                  const ssize_t n = read(fd, buffer, sizeof buffer);
                  // read gives 0 once every write end of the pipe is closed, and a negative value
                  // on an error; both end the loop.
                  if (n <= 0) {
                      break;
                  }
                  bytes_.append(buffer, static_cast<std::size_t>(n));
              }
              close(fd);
          }) {}
    // Joining first is what makes bytes_ readable without a lock. It returns only after the
    // writers have closed, and a second call would throw, as the thread is no longer joinable.
    std::string finish() {
        thread_.join();
        return bytes_;
    }
    // Covers a test that leaves before finish(): destroying a joinable std::thread terminates the
    // whole process. The join still waits for the write end to be closed.
    ~Drain() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    // Must stay declared before thread_: members are initialized in this order, and the thread
    // appends to bytes_ as soon as it starts.
    std::string bytes_;
    std::thread thread_;
};

class Outputs : public ::testing::Test {
  protected:
    // Gives each test the same inputs: one second of two tones at 8000 Hz and a pair of images.
    // The tmp folder becomes the program's TMPDIR, so that expect_nothing_staged can look for
    // leftovers in it.
    void SetUp() override {
        fs::create_directory(dir.file("tmp"));
        test::write_tones_wav(dir.file("t.wav"), 8000, 1.0, {{1000, 0.5}, {2500, 0.1}});
        test::write_patch_pair(dir.file("a.png"), dir.file("b.png"));
    }

    // "@name" stands for dir/name.
    std::vector<std::string> expand(std::vector<std::string> args) const {
        // Only a leading @ counts, so "@t.wav" becomes the path of t.wav in dir, while "-" and
        // "/dev/stdout" pass through unchanged.
        for (auto& a : args) {
            if (!a.empty() && a[0] == '@') {
                a = dir.file(a.substr(1));
            }
        }
        // Appended last, as exactly two arguments; the side input test cuts them off again by
        // count.
        args.insert(args.end(), {"--images", ZADADOR_TEST_DSP_DIR});
        return args;
    }

    // Runs the program in dir and waits for it. Without a stdout_fd the output is taken from the
    // file .stdout; with one it goes to that descriptor, which stays the caller's to close, and
    // r.out is left empty. Nothing is asserted here, so callers can clean up before they check the
    // result.
    Result zadador(const std::vector<std::string>& args, int stdout_fd = -1) {
        test::Launch l;
        l.dir = dir.path();
        l.args = expand(args);
        l.env = {{"TMPDIR", dir.file("tmp")}};
        l.stdout_fd = stdout_fd;
        Result r;
        {
            // The block ends the child object before its captured output is read.
            test::Child child(ZADADOR_CLI_PATH, l);
            r.wstatus = child.wait();
        }
        if (stdout_fd < 0) {
            r.out = test::read_file(dir.file(".stdout"));
            // The capture files are removed after each run so that they do not show up when a test
            // compares the folder's contents before and after.
            fs::remove(dir.file(".stdout"));
        }
        r.err = test::read_file(dir.file(".stderr"));
        fs::remove(dir.file(".stderr"));
        return r;
    }

    // No staged copy beside the outputs or in the temporary folder.
    void expect_nothing_staged(const std::string& folder) const {
        // Staged names start with a dot beside an output and without one in the temporary folder,
        // hence the two prefixes.
        EXPECT_TRUE(test::entries_starting(folder, ".zadador-").empty()) << folder;
        EXPECT_TRUE(test::entries_starting(dir.file("tmp"), "zadador-").empty());
    }

    test::TempDir dir;
};

// ---- every output of every subcommand, to every kind of target --------------

struct OutputCase {
    const char* name;
    std::vector<std::string> args;  // "OUT" stands for the output's name
    const char* kind;               // csv, json, png, npy
};

// googletest prints a parameter through this operator, so a failure shows the case's name instead
// of the struct's raw bytes.
std::ostream& operator<<(std::ostream& o, const OutputCase& c) {
    return o << c.name;
}

// Each row becomes one instance of every Targets test. The @ names are resolved later by expand(),
// OUT earlier by with_output(). The spectrum_png row sends its CSV to s.csv, so that OUT receives
// nothing but the picture.
const OutputCase kOutputCases[] = {
    {"spectrum_csv", {"spectrum", "@t.wav", "--no-png", "--csv", "OUT"}, "csv"},
    {"spectrum_json", {"spectrum", "@t.wav", "--no-png", "--json", "OUT"}, "json"},
    {"spectrum_png", {"spectrum", "@t.wav", "--csv", "@s.csv", "--png", "OUT"}, "png"},
    {"spectrogram_csv", {"spectrogram", "@t.wav", "--no-png", "--csv", "OUT"}, "csv"},
    {"spectrogram_npy", {"spectrogram", "@t.wav", "--no-png", "--npy", "OUT"}, "npy"},
    {"spectrogram_png", {"spectrogram", "@t.wav", "--png", "OUT"}, "png"},
    {"bands_json", {"bands", "@t.wav", "--json", "OUT"}, "json"},
    {"peak_json", {"peak", "@t.wav", "--json", "OUT"}, "json"},
    {"correlate_png", {"correlate", "@a.png", "@b.png", "--png", "OUT"}, "png"},
};

// Whether bytes are a complete output of the kind: a PNG up to its IEND
// chunk, a .npy whose size fits the shape in its header, a JSON object, a
// CSV of a header and rows.
bool whole(const std::string& bytes, const std::string& kind) {
    // The last eight bytes of a PNG are the type and checksum of its empty IEND chunk, so a file
    // cut short fails. The size test comes before substr, whose start would wrap around on a
    // shorter string.
    if (kind == "png") {
        return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0 && bytes.size() > 20 &&
               bytes.substr(bytes.size() - 8) == "IEND\xae\x42\x60\x82";
    }
    if (kind == "npy") {
        // The match results point into head, so head has to be a named string that outlives their
        // use. The size rule is a 128-byte header plus four bytes per value: a shape of (10, 513)
        // needs 128 + 4 * 10 * 513 = 20648 bytes.
        std::smatch m;
        const std::string head = bytes.substr(0, 128);
        if (bytes.rfind("\x93NUMPY", 0) != 0 ||
            !std::regex_search(head, m, std::regex(R"('shape': \((\d+), (\d+)\))"))) {
            return false;
        }
        return std::stoull(m[1]) > 0 &&
               bytes.size() == 128 + 4 * std::stoull(m[1]) * std::stoull(m[2]);
    }
    if (kind == "json") {
        // The length test runs first because front() and substr need those characters to exist;
        // empty output is simply not whole.
        return bytes.size() > 2 && bytes.front() == '{' && bytes.substr(bytes.size() - 2) == "}\n";
    }
    // Any other kind is taken as CSV. The closing newline shows that the last row was finished,
    // and more than ten newlines mean a header with at least ten rows.
    return bytes.find("frequency_hz") != std::string::npos && bytes.size() > 100 &&
           bytes.back() == '\n' && std::count(bytes.begin(), bytes.end(), '\n') > 10;
}

// Replaces only an argument that is exactly OUT, in a copy, so the shared table stays as it is for
// the next test.
std::vector<std::string> with_output(std::vector<std::string> args, const std::string& out) {
    for (auto& a : args) {
        if (a == "OUT") {
            a = out;
        }
    }
    return args;
}

// Joins the fixture's folder and helpers with a row of kOutputCases as the parameter.
class Targets : public Outputs, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(Targets, ARegularFileIsReplacedWholeKeepingModeAndOwner) {
    const OutputCase& c = GetParam();
    const std::string out = dir.file("out");
    test::write_file(out, "old");
    // A mode narrower than a new file usually gets, so a replacement that took default permissions
    // would be noticed.
    chmod(out.c_str(), 0600);
    // Only root may give a file to another user, so the owner is checked just in that case; the
    // mode is checked either way.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 1234, 5678), 0);
    }
    const Result r = zadador(with_output(c.args, out));
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_TRUE(whole(test::read_file(out), c.kind));
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
    }
    expect_nothing_staged(dir.path());
}

TEST_P(Targets, AHardLinkedFileStaysOneFileWithTwoNames) {
    const OutputCase& c = GetParam();
    fs::create_directory(dir.file("other"));
    const std::string out = dir.file("out"), twin = dir.file("other/twin");
    test::write_file(out, "old");
    fs::create_hard_link(out, twin);
    const Result r = zadador(with_output(c.args, out));
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    struct stat a, b;
    ASSERT_EQ(stat(out.c_str(), &a), 0);
    ASSERT_EQ(stat(twin.c_str(), &b), 0);
    // Equal inodes and a link count of 2 mean the content was written into the existing file. A
    // rename over out would give it a new inode and leave "old" under the twin.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_nlink, 2u);
    EXPECT_TRUE(whole(test::read_file(twin), c.kind));
    expect_nothing_staged(dir.path());
}

TEST_P(Targets, ALinkIsFollowedAndLeftAsItWas) {
    const OutputCase& c = GetParam();
    fs::create_directory(dir.file("other"));
    const std::string real = dir.file("other/real"), link = dir.file("link");
    test::write_file(real, "old");
    chmod(real.c_str(), 0640);
    // The link's text is relative and resolves from the folder of the link, not from the folder of
    // its target.
    fs::create_symlink("other/real", link);
    // A dangling link creates its target, in the target's folder.
    fs::create_symlink("other/new", dir.file("dangling"));
    for (const std::string& name : {link, dir.file("dangling")}) {
        SCOPED_TRACE(name);
        const Result r = zadador(with_output(c.args, name));
        ASSERT_EQ(r.exit_code(), 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(name));
        EXPECT_TRUE(whole(test::read_file(name), c.kind));
    }
    EXPECT_EQ(fs::read_symlink(link), "other/real");
    EXPECT_EQ(fs::read_symlink(dir.file("dangling")), "other/new");
    // status() follows the link, so this is the mode of the target file, still the 0640 set above.
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
    expect_nothing_staged(dir.path());
    // The target lies in another folder than the link, so a staged copy could be left in either
    // one.
    expect_nothing_staged(dir.file("other"));
}

TEST_P(Targets, ADeviceKeepsItsKind) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mknod needs root";
    }
    const OutputCase& c = GetParam();
    // A copy of /dev/null in the test's own folder.
    const std::string device = dir.file("null");
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
    const Result r = zadador(with_output(c.args, device));
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    struct stat st;
    // What is written to a null device cannot be read back, so the test checks the node itself:
    // still a character device, with the same device number. lstat looks at the name as it stands,
    // without following a link.
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    expect_nothing_staged(dir.path());
}

TEST_P(Targets, AFifoReaderGetsTheWholeOutput) {
    const OutputCase& c = GetParam();
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened without waiting for a writer, and read until the program has
    // ended and the FIFO is empty, so that a program that never opens it
    // (or replaces it) fails the test instead of hanging it.
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> ended{false};
    std::string got;
    std::thread reader([&] {
        char buffer[1 << 16];
        for (;;) {
            // The flag is read before the data. If the program had already ended by then, an empty
            // read proves that nothing is left; loaded after the read, the flag could hide bytes
            // written between the two.
            const bool last = ended.load();
            const ssize_t n = read(fd, buffer, sizeof buffer);
            // With O_NONBLOCK an empty FIFO gives 0 while no writer has it open and -1 while one
            // does. Neither means the output is complete, so the loop retries until the program
            // has ended.
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            } else if (last) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        close(fd);
    });
    const Result r = zadador(with_output(c.args, fifo));
    // The order matters: the program has ended, the flag is set, the reader empties the FIFO and
    // is joined. Only then is got read, and only then may an ASSERT return, since leaving with a
    // running thread would terminate the process.
    ended = true;
    reader.join();
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_TRUE(whole(got, c.kind)) << got.size() << " bytes";
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    expect_nothing_staged(dir.path());
}

TEST_P(Targets, DevStdoutOnAPipeGetsTheWholeOutput) {
    const OutputCase& c = GetParam();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Reading starts before the program does, because a pipe holds a limited amount and a larger
    // output would block the program for good.
    Drain drain(p[0]);
    const Result r = zadador(with_output(c.args, "/dev/stdout"), p[1]);
    // The test's own write end has to be closed before finish(); while it is open the reader never
    // sees the end of the data and the join would hang.
    close(p[1]);
    const std::string got = drain.finish();
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_TRUE(whole(got, c.kind)) << got.size() << " bytes";
    // The status line goes to standard error, not into the data.
    EXPECT_EQ(got.find("wrote"), std::string::npos);
    expect_nothing_staged(dir.path());
}

TEST_P(Targets, ANameOf255BytesWorks) {
    const OutputCase& c = GetParam();
    // 255 bytes is the usual limit for one file name on Linux, so a temporary name made by adding
    // to the output's name would be too long.
    const std::string out = dir.file(std::string(255, 'n'));
    const Result r = zadador(with_output(c.args, out));
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_TRUE(whole(test::read_file(out), c.kind));
}

// The case's name becomes the end of the test's name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Targets, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Outputs, AFileInAFolderThisUserCannotWriteIsWrittenInPlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the program as another user";
    }
    // The program runs as nobody (65534): the folder is root's and not
    // writable, the file in it is writable by all.
    const unsigned nobody = 65534;
    fs::create_directories(dir.file("ro"));
    for (const char* folder : {"", "tmp", ".cache"}) {
        chmod(dir.file(folder).c_str(), 0777);
    }
    const std::string out = dir.file("ro/out.csv");
    test::write_file(out, std::string(20000, 'x'));  // longer than the new content
    chmod(out.c_str(), 0666);
    // Set only after the file exists. The folder's mode now forbids creating or renaming entries
    // in it, while the file's own 0666 still lets it be opened for writing.
    chmod(dir.file("ro").c_str(), 0555);
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    test::Launch l;
    l.dir = dir.path();
    l.args = expand({"spectrum", "@t.wav", "--no-png", "--csv", out});
    l.env = {{"TMPDIR", dir.file("tmp")}};
    l.user = nobody;
    int status;
    {
        // Started directly, since zadador() has no way to set the user.
        test::Child child(ZADADOR_CLI_PATH, l);
        status = child.wait();
    }
    // Restored before the ASSERT below can leave the test.
    chmod(dir.file("ro").c_str(), 0755);
    ASSERT_EQ(test::describe_status(status), "exit 0") << test::read_file(dir.file(".stderr"));
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    // The same inode, still owned by root, shows that the file was written in place; a file
    // created by the program would belong to 65534.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 0u);
    const std::string text = test::read_file(out);
    EXPECT_TRUE(whole(text, "csv"));
    // Relies on the new CSV text holding no letter x of its own, so one found here comes from the
    // 20000 written before.
    EXPECT_EQ(text.find('x'), std::string::npos) << "the old content's tail is left";
    expect_nothing_staged(dir.file("ro"));
}

// ---- refused before any work -------------------------------------------------

TEST_F(Outputs, FoldersInputsAndOneFileTwiceAreRefusedBeforeAnyWork) {
    fs::create_directory(dir.file("sub"));
    test::write_file(dir.file("x"), "old x");
    fs::create_symlink("x", dir.file("xlink"));
    fs::create_symlink("t.wav", dir.file("tlink"));
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"folder", {"spectrum", "@t.wav", "--no-png", "--csv", "@sub"}, "folder"},
        {"folder_png", {"correlate", "@a.png", "@b.png", "--png", "@sub"}, "folder"},
        {"input", {"spectrum", "@t.wav", "--no-png", "--csv", "@t.wav"}, "input"},
        {"input_by_link", {"bands", "@t.wav", "--json", "@tlink"}, "input"},
        {"second_image", {"correlate", "@a.png", "@b.png", "--png", "@b.png"}, "input"},
        {"one_file_twice", {"spectrogram", "@t.wav", "--csv", "@x", "--npy", "@x"}, "same file"},
        {"twice_by_link", {"spectrogram", "@t.wav", "--csv", "@x", "--png", "@xlink"}, "same file"},
        {"stdout_twice",
         {"spectrogram", "@t.wav", "--no-png", "--csv", "-", "--npy", "/dev/stdout"},
         "same file"},
        {"dash_twice",
         {"spectrogram", "@t.wav", "--no-png", "--csv", "-", "--npy", "-"},
         "standard output"},
    };
    // Lists each entry as name:size, with 0 for anything but a regular file, and does not follow
    // links. It is sorted because directory iteration has no fixed order. A new file, a removed
    // one or a changed size shows up; a change that keeps the size does not, which is why x is
    // also read at the end.
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            names.push_back(e.path().filename().string() + ":" +
                            std::to_string(fs::is_regular_file(e.symlink_status())
                                               ? fs::file_size(e.path())
                                               : 0));
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto before = listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = zadador(c.args);
        // Refusals of the command line exit with 2 and print a single line; the unusable side
        // inputs further down exit with 1.
        EXPECT_EQ(r.exit_code(), 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(listing(), before);
    }
    EXPECT_EQ(test::read_file(dir.file("x")), "old x");
}

// ---- names in JSON -------------------------------------------------------------

TEST(JsonNames, AreAlwaysValidUtf8) {
    // Each byte of a bad sequence becomes its own U+FFFD (ef bf bd), so the three-byte surrogate
    // yields three of them. The "a\xff" "b" literals are split because a \x escape takes in every
    // hex digit that follows, and b is one.
    const struct {
        std::string in, out;
    } cases[] = {
        {"caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},    // two bytes, kept
        {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},  // four bytes, kept
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},                                                     // never UTF-8
        {"\xc3", "\xef\xbf\xbd"},                                  // cut short
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong '/'
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {"\xf4\x90\x80\x80", std::string(4, '?')},                 // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        std::string expected = c.out;
        // Four question marks are only a shorthand in the table for four replacement characters,
        // spelled out here.
        if (expected == std::string(4, '?')) {
            expected.clear();
            for (int i = 0; i < 4; ++i) {
                expected += "\xef\xbf\xbd";
            }
        }
        EXPECT_EQ(Json::quote(c.in), "\"" + expected + "\"") << c.in;
    }
}

TEST_F(Outputs, AnUndecodableInputNameReachesJsonAsReplacementCharacters) {
    // ff and fe occur nowhere in UTF-8, yet Linux allows them in a file name. Each one turns into
    // a separate replacement character in the JSON.
    const std::string name = dir.file("t\xff\xfe.wav");
    fs::copy_file(dir.file("t.wav"), name);
    const Result r = zadador({"peak", name, "--json"});
    ASSERT_EQ(r.exit_code(), 0) << r.err;
    EXPECT_NE(r.out.find("t\xef\xbf\xbd\xef\xbf\xbd.wav"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\xff'), std::string::npos);
}

// ---- side inputs ---------------------------------------------------------------

TEST_F(Outputs, SideInputsMustBeRegularFilesOfBoundedSize) {
    // Nobody ever writes to this FIFO, so a program that opened it the ordinary way would wait
    // forever.
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Larger than the 16 MiB a filter table may have, without using the disk.
    const std::string big = dir.file("big.txt");
    test::write_file(big, "1\n");
    // One byte past the limit, 16777217 in all, so the case tests the boundary itself.
    fs::resize_file(big, (std::uintmax_t{16} << 20) + 1);
    test::write_file(dir.file("reg.reg"), "");
    // The registry's case is one byte over 1 MiB, 1048577 in all.
    fs::resize_file(dir.file("reg.reg"), (std::uintmax_t{1} << 20) + 1);
    // Only args pass through expand(), so paths in env are given in full rather than with @.
    const struct {
        const char* name;
        std::vector<std::string> args;
        test::Env env;
        const char* message;
    } cases[] = {
        {"filter_fifo", {"spectrum", "@t.wav", "--filter", "@fifo"}, {}, "regular file"},
        {"filter_device", {"bands", "@t.wav", "--filter", "/dev/zero"}, {}, "regular file"},
        {"filter_too_long", {"spectrum", "@t.wav", "--filter", "@big.txt"}, {}, "longer than"},
        {"registry_fifo",
         {"peak", "@t.wav", "--timeout", "1000"},
         {{"ZADADOR_REGISTRY", fifo}},
         "regular file"},
        {"registry_too_long",
         {"peak", "@t.wav", "--timeout", "1000"},
         {{"ZADADOR_REGISTRY", dir.file("reg.reg")}},
         "longer than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Launch l;
        l.dir = dir.path();
        l.args = expand(c.args);
        // Takes off the --images pair that expand() put at the end; this depends on it being the
        // last two arguments.
        if (!c.env.empty()) {
            // The registry names the board program itself.
            l.args.resize(l.args.size() - 2);
        }
        l.env = c.env;
        test::Child child(ZADADOR_CLI_PATH, l);
        // The bounded wait keeps a program stuck on the FIFO or on the endless /dev/zero from
        // stalling the test.
        const int status = child.wait(10000);
        const std::string err = test::read_file(dir.file(".stderr"));
        EXPECT_EQ(test::describe_status(status), "exit 1") << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace zt
