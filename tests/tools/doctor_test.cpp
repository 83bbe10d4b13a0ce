// zadador doctor: each way the set-up can be wrong is named in words, the
// board is started only when nothing is wrong, and exit 0 means ready.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Exit code and combined stdout and stderr of one doctor run. status stays -1 when the child did
// not exit by itself, for instance when a signal killed it, so a crash matches neither the 0 nor
// the 3 the tests expect.
struct Outcome {
    int status = -1;
    std::string out;
};

// Runs `zadador doctor args` with exactly the environment env.
Outcome doctor(const test::TempDir& dir, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    const std::string out = dir.file(".out");
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Both streams share one open file and so one write offset; opening the file twice would
        // let them overwrite each other.
        dup2(o, 1);
        dup2(o, 2);
        // all must be complete before the loop below takes pointers into it. A later insert could
        // reallocate the vector and leave argv dangling.
        std::vector<std::string> all = {ZADADOR_CLI_PATH, "doctor"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // execve wants pointers to non-const char, and env is const, so the entries are copied
        // first.
        std::vector<std::string> env_copy = env;
        for (auto& e : env_copy) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        // Nothing from the test process's own environment reaches the child, so a setting on the
        // developer's machine cannot change a result. execve returns only when it fails.
        execve(all[0].c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and buffered output inherited from the test process, which
        // a plain exit in the forked child would run a second time.
        _exit(127);
    }
    int wstatus = 0;
    // The output file is complete only once the child has ended, so the wait comes before the
    // read.
    waitpid(pid, &wstatus, 0);
    Outcome r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = test::read_file(out);
    return r;
}

constexpr const char* kKey =
    "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters]";

std::string registry(const std::string& body) {
    return "Windows Registry Editor Version 5.00\r\n\r\n" + body;
}

// Ends inside the kKey section, so a caller can append further values to the same key, as the
// TIMEOUT line in NoStartMakesNoDriverCall does.
std::string path_value(const std::string& dir) {
    return std::string(kKey) + "\r\n\"PATH\"=\"" + dir + "\"\r\n";
}

// A folder inst/ whose dsp/ holds the build's board program images.
class Doctor : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir.file("inst/dsp"));
        fs::create_directories(dir.file("empty/dsp"));
        // Only inst/dsp gets the images. empty/dsp stays bare for the image_missing case.
        // copy_file throws if an image was not built, which fails the test at set-up.
        for (const char* image : {"brelmo.out", "rurozaz.out"}) {
            fs::copy_file(std::string(ZADADOR_TEST_DSP_DIR) + "/" + image,
                          dir.file("inst/dsp/") + image);
        }
    }
    // Writes the registry file and returns the environment entry that points to it. Each call
    // overwrites r.reg, so a test has one registry at a time.
    std::string reg(const std::string& text) {
        test::write_file(dir.file("r.reg"), text);
        return "ZADADOR_REGISTRY=" + dir.file("r.reg");
    }
    test::TempDir dir;
};

TEST_F(Doctor, ReadyWhenTheSetUpIsRight) {
    const Outcome r = doctor(dir, {}, {reg(registry(path_value(dir.file("inst"))))});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("driver library: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("libvizi32.so"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TIMEOUT: not set: 30000 ms"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("disturbs any other application"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ZOBAR_Fftinit(1024, 1): 0"), std::string::npos) << r.out;
    // The newlines on both sides ask for a whole line, so "not ready: ..." cannot satisfy this.
    EXPECT_NE(r.out.find("\nready\n"), std::string::npos) << r.out;
}

// --no-start leaves the board alone: the driver sees no call at all.
TEST_F(Doctor, NoStartMakesNoDriverCall) {
    const std::string trace = dir.file("trace.txt");
    const Outcome r =
        doctor(dir, {"--no-start"},
               {reg(registry(path_value(dir.file("inst")) + "\"TIMEOUT\"=dword:000000c8\r\n")),
                "ZADADOR_EMU=trace=" + trace});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("TIMEOUT: 200 ms (dword)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not started (--no-start)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ZOBAR_Libinit("), std::string::npos) << r.out;
    // An absent trace and an empty one both count as no call. exists comes first because file_size
    // throws on a missing file.
    EXPECT_FALSE(fs::exists(trace) && fs::file_size(trace) > 0);
}

// One broken set-up. name becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct Fault {
    const char* name;
    std::string registry;  // file contents; "" writes no file
    const char* problem;   // the words doctor names it with
};

class DoctorFault : public Doctor, public ::testing::WithParamInterface<Fault> {};

// @ in the registry text stands for the test's folder.
TEST_P(DoctorFault, NamesTheProblemAndDoesNotStart) {
    std::string text = GetParam().registry;
    // The parameters are built before any fixture has a folder, hence the late substitution. The
    // search restarts at the beginning each time, so the loop ends only if the folder's path holds
    // no @ itself.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@')) {
        text.replace(at, 1, dir.path());
    }
    const std::string env = text.empty() ? "ZADADOR_REGISTRY=" + dir.file("none.reg") : reg(text);
    const Outcome r = doctor(dir, {}, {env});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(std::string("problem: ") + GetParam().problem), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("not ready: ") + GetParam().problem), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("ZOBAR_Libinit("), std::string::npos) << r.out;
}

// Each case breaks one thing. key_missing puts a good PATH under another key; value_missing has
// the right key but only TIMEOUT. path_names_dsp points at a folder that does hold the images, so
// the complaint must come from the path's form. The last two expect the same words whether dsp is
// there without images or the whole folder is absent.
INSTANTIATE_TEST_SUITE_P(
    SetUp, DoctorFault,
    ::testing::Values(
        Fault{"no_registry_file", "", "no registry file"},
        Fault{"malformed", "REGEDIT5\r\n", "registry file malformed"},
        Fault{"key_missing",
              registry("[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"PATH\"=\"@/inst\"\r\n"),
              "key missing"},
        Fault{"value_missing", registry(std::string(kKey) + "\r\n\"TIMEOUT\"=dword:10\r\n"),
              "value missing"},
        Fault{"path_names_dsp", registry(path_value("@/inst/dsp")),
              "PATH names the dsp folder itself"},
        // Far past the limit (the edge itself is DoctorLimit's).
        Fault{"path_too_long", registry(path_value("@/" + std::string(60, 'x'))), "PATH too long"},
        Fault{"path_overflows_field", registry(path_value("@/" + std::string(80, 'x'))),
              "PATH too long"},
        Fault{"image_missing", registry(path_value("@/empty")), "image missing"},
        Fault{"folder_missing", registry(path_value("@/nowhere")), "image missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program path may have 69 characters: PATH at most 54 for variant 0
// (\dsp\brelmo.out) and 53 for the others (\dsp\rurozaz.out). At the last
// allowed length the library itself starts the board; one past it doctor
// names the limit and starts nothing.
struct LimitCase {
    const char* name;
    int variant;
    std::size_t path_chars;
    bool fits;
};

class DoctorLimit : public Doctor, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DoctorLimit, StatesTheLimitTheLibraryApplies) {
    const LimitCase& c = GetParam();
    const std::size_t base = dir.path().size() + 1;
    ASSERT_LT(base, c.path_chars) << "the test folder's name is too long for this case";
    const std::string folder = dir.file(std::string(c.path_chars - base, 'p'));
    ASSERT_EQ(folder.size(), c.path_chars);
    fs::create_directories(folder + "/dsp");
    const char* image = c.variant == 0 ? "brelmo.out" : "rurozaz.out";
    fs::copy_file(std::string(ZADADOR_TEST_DSP_DIR) + "/" + image, folder + "/dsp/" + image);
    const Outcome r =
        doctor(dir, {"--variant", std::to_string(c.variant)}, {reg(registry(path_value(folder)))});
    EXPECT_NE(r.out.find("PATH at most 54 for variant 0 (brelmo.out) and 53 for the others "
                         "(rurozaz.out)"),
              std::string::npos)
        << r.out;
    if (c.fits) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("(69 of 69 characters, present"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\nready\n"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find("(70 of 69 characters"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("not ready: PATH too long"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ZOBAR_Libinit("), std::string::npos) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(EdgeOfTheField, DoctorLimit,
                         ::testing::Values(LimitCase{"variant0_last", 0, 54, true},
                                           LimitCase{"variant0_past", 0, 55, false},
                                           LimitCase{"variant1_last", 1, 53, true},
                                           LimitCase{"variant1_past", 1, 54, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A PATH stored as a dword is named as such, not shown as an empty folder.
TEST_F(Doctor, NamesAPathStoredAsADword) {
    const Outcome r =
        doctor(dir, {}, {reg(registry(std::string(kKey) + "\r\n\"PATH\"=dword:00000000\r\n"))});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("not ready: PATH not a string"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("the folder  does not exist"), std::string::npos) << r.out;
}

// An image the driver refuses: doctor says so in its own words, and
// --no-start does not call the set-up right, since only a start shows it.
TEST_F(Doctor, ACorruptImageIsNamedWithoutSendingTheReaderToDoctor) {
    test::write_file(dir.file("inst/dsp/brelmo.out"), "not a board program\n");
    const std::string env = reg(registry(path_value(dir.file("inst"))));
    const Outcome started = doctor(dir, {}, {env});
    EXPECT_EQ(started.status, 3) << started.out;
    EXPECT_NE(started.out.find("not ready: the board program did not load"), std::string::npos)
        << started.out;
    EXPECT_NE(started.out.find("the driver refused the image itself"), std::string::npos)
        << started.out;
    EXPECT_EQ(started.out.find("run 'zadador doctor'"), std::string::npos) << started.out;

    const Outcome not_started = doctor(dir, {"--no-start"}, {env});
    EXPECT_EQ(not_started.out.find("looks right"), std::string::npos) << not_started.out;
    EXPECT_NE(not_started.out.find("shows only when the board starts"), std::string::npos)
        << not_started.out;
}

// A PATH of an install's shape that is not the library's own prefix is
// named as another install's.
TEST_F(Doctor, NamesAPathOfAnotherPrefix) {
    const std::string other = dir.file("elsewhere/share/zadador");
    fs::create_directories(other + "/dsp");
    fs::copy_file(std::string(ZADADOR_TEST_DSP_DIR) + "/brelmo.out", other + "/dsp/brelmo.out");
    const Outcome r = doctor(dir, {"--no-start"}, {reg(registry(path_value(other)))});
    EXPECT_NE(r.out.find("not the folder of the library's own prefix"), std::string::npos) << r.out;
    const Outcome own = doctor(dir, {"--no-start"}, {reg(registry(path_value(dir.file("inst"))))});
    EXPECT_EQ(own.out.find("library's own prefix"), std::string::npos) << own.out;
}

// A library whose driver cannot be found: the program still runs and says so.
TEST_F(Doctor, NamesAMissingDriverLibrary) {
    // If the loader finds the driver by itself, its absence cannot be staged, so the test is
    // skipped rather than failed.
    if (void* driver = dlopen("libvizi32.so", RTLD_LAZY)) {
        dlclose(driver);
        GTEST_SKIP() << "a driver library is installed where the loader finds it";
    }
    const Outcome r =
        doctor(dir, {},
               {reg(registry(path_value(dir.file("inst")))),
                std::string("ZADADOR_LIBRARY=") + ZADADOR_TEST_LIBRARY_WITHOUT_DRIVER});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("problem: driver library not found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("not ready: driver library not found"), std::string::npos) << r.out;
    // The configuration is still checked.
    EXPECT_NE(r.out.find("PATH: \"" + dir.file("inst") + "\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zt
