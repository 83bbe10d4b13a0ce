// A board program image that is not a regular file: a FIFO (on Windows a
// named pipe) or a folder is refused by DrvLoadProgram and DrvGetSymbol, and
// opening it does not wait for a writer.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "zadador/emulator.h"
#include "zadador/vizi32.h"

namespace {

class SpecialImageTest : public testing::Test {
  protected:
    void SetUp() override {
        vizi_emu_reset();
        ASSERT_NE(DrvBoardOpen(0), 0);
#if defined(_WIN32)
        path_ = "\\\\.\\pipe\\zadador-image-" + std::to_string(GetCurrentProcessId());
        pipe_ = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                 0, nullptr);
        ASSERT_NE(pipe_, INVALID_HANDLE_VALUE);
#else
        char name[] = "/tmp/vizi-special-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        path_ = dir_ + "/brelmo.out";
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
#endif
    }

    void TearDown() override {
#if defined(_WIN32)
        if (pipe_ != INVALID_HANDLE_VALUE) {
            CloseHandle(pipe_);
        }
#else
        if (!dir_.empty()) {
            unlink(path_.c_str());
            rmdir((dir_ + "/folder.out").c_str());
            rmdir(dir_.c_str());
        }
#endif
        vizi_emu_reset();
    }

    // Runs call on a thread of its own; false when it has not returned
    // within 10 s. The FIFO then gets a writer (the pipe is closed), so that
    // a reader blocked on it returns and the test fails instead of hanging.
    bool returns_within_10s(const std::function<int()>& call, int& result) {
        std::packaged_task<int()> task(call);
        std::future<int> done = task.get_future();
        std::thread caller(std::move(task));
        const bool returned = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!returned) {
#if defined(_WIN32)
            CloseHandle(pipe_);
            pipe_ = INVALID_HANDLE_VALUE;
#else
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                close(fd);
            }
#endif
        }
        caller.join();
        result = done.get();
        return returned;
    }

    std::string path_;
#if defined(_WIN32)
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
#else
    std::string dir_;
#endif
};

TEST_F(SpecialImageTest, LoadingAPipeFailsAtOnce) {
    int result = 0;
    EXPECT_TRUE(returns_within_10s([&] { return DrvLoadProgram(path_.c_str()); }, result))
        << "DrvLoadProgram blocked on " << path_;
    EXPECT_NE(result, 0);
    EXPECT_NE(DrvRunProgram(), 0) << "nothing loaded, nothing to run";
}

TEST_F(SpecialImageTest, LookingUpASymbolInAPipeFailsAtOnce) {
    int result = 0;
    std::uint32_t address = 0;
    EXPECT_TRUE(
        returns_within_10s([&] { return DrvGetSymbol(path_.c_str(), "_data0", &address); }, result))
        << "DrvGetSymbol blocked on " << path_;
    EXPECT_NE(result, 0);
}

#if !defined(_WIN32)
TEST_F(SpecialImageTest, LoadingAFolderFails) {
    const std::string folder = dir_ + "/folder.out";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_NE(DrvLoadProgram(folder.c_str()), 0);
}
#endif

}  // namespace
