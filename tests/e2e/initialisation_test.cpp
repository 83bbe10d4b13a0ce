// Start-up through the registry on the emulated board: both board program
// images load, every transform size the board accepts is set up, and an
// image that is not a regular file fails the start-up at once.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "library_fixture.h"

namespace {

using e2e::Library;

#ifndef _WIN32
// Returns the last trace line starting with "load " that a start-up with this variant writes. It
// returns an empty string if the folder cannot be made or no such line appears, so the caller's
// search then finds nothing and its check fails.
std::string LoadedImage(int variant) {
    char dir[] = "/tmp/zadador-trace-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return "";
    }
    const std::string trace = std::string(dir) + "/trace.txt";
    EXPECT_EQ(vizi_emu_configure(("trace=" + trace).c_str()), 0);
    EXPECT_EQ(ZOBAR_Libinit(0, variant), 0);
    EXPECT_EQ(vizi_emu_configure("trace="), 0);
    std::ifstream in(trace);
    std::string line;
    std::string loaded;
    while (std::getline(in, line)) {
        // Searching back from position 0 can match only at the start of the line.
        if (line.rfind("load ", 0) == 0) {
            loaded = line;
        }
    }
    std::remove(trace.c_str());
    // rmdir removes only an empty folder, so the trace file has to go first.
    rmdir(dir);
    return loaded;
}

TEST_F(Library, EachVariantLoadsItsImage) {
    // The text starts at \dsp\, which leaves out the folder before it, and ends with the load's
    // result, 0.
    EXPECT_NE(LoadedImage(0).find("\\dsp\\brelmo.out\" = 0"), std::string::npos);
    EXPECT_NE(LoadedImage(1).find("\\dsp\\rurozaz.out\" = 0"), std::string::npos);
}
#endif

TEST_F(Library, EverySizeFromTwoUpIsSetUp) {
    for (const int variant : {0, 1}) {
        ASSERT_EQ(ZOBAR_Libinit(0, variant), 0);
        int mode = 1;
        // 3 - mode swaps 1 and 2, so sizes 2, 4, 8 get modes 1, 2, 1 and 2^20 gets mode 2; each
        // size is tried in one mode only.
        for (int n = 2; n <= (1 << 20); n *= 2, mode = 3 - mode) {
            EXPECT_EQ(ZOBAR_Fftinit(n, mode), 0) << "N " << n << " mode " << mode;
        }
    }
}

#ifndef _WIN32
// A FIFO in place of dsp/brelmo.out, named by a registry of its own.
class FifoImage : public testing::Test {
  protected:
    void SetUp() override {
        vizi_emu_reset();
        char name[] = "/tmp/zadador-fifo-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        ASSERT_EQ(mkdir((dir_ + "/dsp").c_str(), 0700), 0);
        // Opening a FIFO for reading normally blocks until a writer opens it.
        ASSERT_EQ(mkfifo(image().c_str(), 0600), 0);
        namespace registry = zadador::registry;
        registry::text::Document doc;
        doc.Add(registry::MachineKeyName(registry::kParametersSubkey)).SetString("PATH", dir_);
        std::string error;
        ASSERT_TRUE(registry::text::WriteFile(dir_ + "/registry.reg", doc, &error)) << error;
        // Copied, since setenv below may invalidate getenv's pointer; an unset variable leaves
        // before_ empty.
        if (const char* before = std::getenv("ZADADOR_REGISTRY")) {
            before_ = before;
        }
        setenv("ZADADOR_REGISTRY", (dir_ + "/registry.reg").c_str(), 1);
    }

    void TearDown() override {
        if (before_) {
            setenv("ZADADOR_REGISTRY", before_->c_str(), 1);
        } else {
            unsetenv("ZADADOR_REGISTRY");
        }
        // With no folder made, these paths would start at the root.
        if (!dir_.empty()) {
            unlink(image().c_str());
            rmdir((dir_ + "/dsp").c_str());
            unlink((dir_ + "/registry.reg").c_str());
            rmdir(dir_.c_str());
        }
        vizi_emu_reset();
    }

    std::string image() const { return dir_ + "/dsp/brelmo.out"; }

    std::string dir_;
    std::optional<std::string> before_;
};

TEST_F(FifoImage, LibinitReportsTheFailedLoadAtOnce) {
    std::packaged_task<int()> task([] { return ZOBAR_Libinit(0, 0); });
    // Taken before the task is moved into the thread.
    std::future<int> done = task.get_future();
    std::thread caller(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        // A writer lets the blocked reader go, so that the test fails
        // instead of hanging.
        const int fd = open(image().c_str(), O_WRONLY | O_NONBLOCK);
        // With no reader waiting, the non-blocking open fails and there is nothing to release.
        if (fd >= 0) {
            close(fd);
        }
    }
    // Destroying a thread that is still joinable would end the whole test program.
    caller.join();
    EXPECT_TRUE(returned) << "ZOBAR_Libinit blocked opening " << image();
    EXPECT_EQ(done.get(), 5);
}
#endif

}  // namespace
