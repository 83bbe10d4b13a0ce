// The wisdom file of the FFTW engine: where it lives, that a damaged one is
// ignored, that writers never lose each other's plans, and the warm-up of
// the control API that makes it.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dft_reference.h"
#include "fft_engine.h"
#include "fftw_wisdom.h"
#include "zadador/emulator.h"

namespace {

namespace fs = std::filesystem;
using vizi::emu::frame_wisdom;
using vizi::emu::read_wisdom;
using vizi::emu::unframe_wisdom;
using vizi::emu::update_wisdom;
using vizi::emu::wisdom_file;

// The temporary stream closes at the end of the statement, so the bytes are out before the caller
// reads the file again. Old contents are replaced, the folder must exist already, and a failed
// write goes unreported.
void spit(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A private folder as the user's cache; the environment and the emulator
// are put back afterwards.
class WisdomTest : public testing::Test {
  protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs
    // and has to cope with a half-finished set-up.
    void SetUp() override {
#if defined(_WIN32)
        GTEST_SKIP() << "the Windows build has no FFTW engine and keeps no wisdom";
#endif
        char name[] = "/tmp/zadador-wisdom-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        for (const char* var : {"XDG_CACHE_HOME", "HOME"}) {
            const char* v = std::getenv(var);
            // An unset variable is kept as nullopt, apart from one set to an empty string, because
            // TearDown must unset the first and restore the second.
            saved.emplace_back(var, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("XDG_CACHE_HOME", dir.c_str(), 1);
        file = dir + "/zadador/fftwf.wisdom";
    }
    void TearDown() override {
        // dir is filled only after mkdtemp has succeeded; while it is empty, no variable has been
        // changed and there is no folder to remove.
        if (dir.empty()) {
            return;
        }
        for (const auto& [var, v] : saved) {
            if (v) {
                setenv(var.c_str(), v->c_str(), 1);
            } else {
                unsetenv(var.c_str());
            }
        }
        vizi_emu_reset();
        // With an error code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir, file;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The steps build on each other: every change to the environment stays in force for the checks
// below it, until TearDown puts the saved values back.
TEST_F(WisdomTest, FileFollowsTheCacheSettingAndHome) {
    EXPECT_EQ(wisdom_file(""), dir + "/zadador/fftwf.wisdom");
    // An empty name stands for no file at all; read_wisdom answers it with nullopt.
    EXPECT_EQ(wisdom_file("off"), "");
    EXPECT_EQ(wisdom_file("/elsewhere/w"), "/elsewhere/w");
    // A relative XDG_CACHE_HOME is not a cache folder: the home's is used.
    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(wisdom_file(""), "/home/someone/.cache/zadador/fftwf.wisdom");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(wisdom_file(""), "/home/someone/.cache/zadador/fftwf.wisdom");
    unsetenv("HOME");
    EXPECT_EQ(wisdom_file(""), "");
}

// The cases are derived from one good frame, which is first shown to unframe to its own text, so
// that a refusal below comes from the damage and not from a bad starting point.
TEST_F(WisdomTest, DamagedFramingIsRefused) {
    const std::string text = "(fftw-3.3.10 fftwf_wisdom #x1 #x2 #x3 #x4\n)\n";
    const std::string good = frame_wisdom(text);
    ASSERT_EQ(unframe_wisdom(good), text);
    std::string flipped = good;
    // The length stays as it was, so a check of the length alone would let this one through.
    flipped[flipped.size() - 5] ^= 0x01;
    std::string other_version = good;
    other_version[21] = '2';  // "zadador-fftwf-wisdom 2 ..."
    std::string with_nul = text;
    // The NUL goes in before framing, so the header matches the bytes and the refusal has to come
    // from the NUL itself.
    with_nul[3] = '\0';
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"FFTW's text without our header", text},
        {"cut short", good.substr(0, good.size() - 3)},
        {"a byte more", good + " "},
        {"a bit flipped", flipped},
        {"header only", good.substr(0, good.find('\n') + 1)},
        {"length overflows", "zadador-fftwf-wisdom 1 99999999999999999999999 0\n"},
        {"length not a number", "zadador-fftwf-wisdom 1 x 0\n"},
        {"another version", other_version},
        {"embedded NUL", frame_wisdom(with_nul)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(unframe_wisdom(c.bytes).has_value());
    }
}

TEST_F(WisdomTest, ReadsOnlyWholeRegularFiles) {
    EXPECT_FALSE(read_wisdom(dir + "/missing").has_value());
    EXPECT_FALSE(read_wisdom(dir).has_value());  // a folder
#if !defined(_WIN32)
    // Nobody opens the other end of this FIFO, so a reader that waited for a writer would hang the
    // test here.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    EXPECT_FALSE(read_wisdom(dir + "/fifo").has_value());  // returns, no writer needed
#endif
    EXPECT_FALSE(read_wisdom("").has_value());
    spit(dir + "/w", frame_wisdom("abc"));
    EXPECT_EQ(read_wisdom(dir + "/w"), "abc");
    // Ten bytes end inside the first word of the header, as a file cut off early in writing would.
    spit(dir + "/w", frame_wisdom("abc").substr(0, 10));
    EXPECT_FALSE(read_wisdom(dir + "/w").has_value());
}

// update_wisdom hands the callback the present contents, or nullopt when there are none, and the
// returned string replaces the whole file. A callback that wants to keep the old text must
// therefore return it too, as the second one does.
TEST_F(WisdomTest, UpdateMakesTheFolderAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(update_wisdom(file, [](const std::optional<std::string>& current) {
        EXPECT_FALSE(current.has_value());
        return std::string("first");
    }));
    EXPECT_EQ(read_wisdom(file), "first");
    ASSERT_TRUE(update_wisdom(file, [](const std::optional<std::string>& current) {
        EXPECT_EQ(current, "first");
        return *current + " second";
    }));
    EXPECT_EQ(read_wisdom(file), "first second");
    // The lock file may stay behind next to the wisdom; any other name would be a temporary file
    // left over from the two updates.
    for (const auto& entry : fs::directory_iterator(dir + "/zadador")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "fftwf.wisdom" || name == "fftwf.wisdom.lock") << name;
    }
    // A folder that cannot be made: the file is not written, nothing throws.
    spit(dir + "/plain", "x");
    // The parent is a regular file, so no folder can be created beneath it.
    EXPECT_FALSE(update_wisdom(dir + "/plain/sub/w", [](const auto&) { return std::string("y"); }));
}

// Each writer appends its own mark to what it was given. If two could read the same contents
// before either wrote, the later write would drop the earlier mark, and the search at the end
// would miss it.
TEST_F(WisdomTest, ConcurrentWritersEachKeepTheirPart) {
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        writers.emplace_back([&, i] {
            EXPECT_TRUE(update_wisdom(file, [i](const std::optional<std::string>& current) {
                // Slow merging widens the window for a lost update.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // The first writer to get in finds no file and starts from an empty string.
                std::string out = current.value_or(std::string());
                out.append("<").append(std::to_string(i)).append(">");
                return out;
            }));
        });
    }
    for (auto& t : writers) {
        t.join();
    }
    const auto text = read_wisdom(file);
    ASSERT_TRUE(text.has_value());
    // The order of the marks depends on which writer got in first, so each is looked for on its
    // own instead of comparing the whole text.
    for (int i = 0; i < kWriters; ++i) {
        const std::string part = std::string("<").append(std::to_string(i)).append(">");
        EXPECT_NE(text->find(part), std::string::npos) << i;
    }
}

// The return values checked here are 0 for success, 1 for arguments that are refused, 2 when the
// wisdom is switched off and 4 when FFTW is not available.
TEST_F(WisdomTest, WarmUpKeepsPlansAndRefusesBadSizes) {
    if (!vizi::emu::fftw_available()) {
        const unsigned n = 64;
        EXPECT_EQ(vizi_emu_warm_up(1, &n, 1), 4);
        return;
    }
    const unsigned sizes[] = {64, 128};
    ASSERT_EQ(vizi_emu_warm_up(1, sizes, 2), 0);
    // The whole text is kept, so that the repeated warm-up can be compared byte for byte and not
    // just for success.
    const auto first = read_wisdom(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->find("fftwf_wisdom"), std::string::npos);
    // Kept sizes again: nothing new to plan or write.
    ASSERT_EQ(vizi_emu_warm_up(1, sizes, 2), 0);
    EXPECT_EQ(read_wisdom(file), first);
    // 48 is not a power of two. The calls below vary one thing at a time: the size, the first
    // argument or a null list.
    const unsigned bad[] = {48};
    const unsigned big = 8192;
    EXPECT_EQ(vizi_emu_warm_up(1, bad, 1), 1);
    EXPECT_EQ(vizi_emu_warm_up(2, &big, 1), 1);
    EXPECT_EQ(vizi_emu_warm_up(3, sizes, 1), 1);
    EXPECT_EQ(vizi_emu_warm_up(1, nullptr, 1), 1);
    ASSERT_EQ(vizi_emu_configure("wisdom=off"), 0);
    EXPECT_EQ(vizi_emu_warm_up(1, sizes, 1), 2);
}

// A damaged file and garbage that frames correctly: the engine plans
// without them and still transforms correctly; the warm-up replaces them.
TEST_F(WisdomTest, DamagedFileIsIgnored) {
    if (!vizi::emu::fftw_available()) {
        GTEST_SKIP() << "built without FFTW";
    }
    // spit does not make folders, and no warm-up has run yet to make this one.
    fs::create_directories(dir + "/zadador");
    // The fixed seed gives the same noise on every run. gen() % 254 + 1 lies in 1 to 254, so the
    // noise holds no NUL and is not turned away by the rule against embedded ones.
    std::mt19937 gen(7);
    std::string noise(4096, '\0');
    for (auto& c : noise) {
        c = static_cast<char>(gen() % 254 + 1);
    }
    const std::string contents[] = {
        "garbage",
        frame_wisdom(noise),
        frame_wisdom("(fftw-3.3.10 fftwf_wisdom #x0 #x0 #x0 #x0\n (fftwf_codelet_n1_64 9999 #x1 "
                     "#x1 #x0 #x1 #x2 #x3 #x4)\n)\n"),
    };
    for (const auto& bytes : contents) {
        spit(file, bytes);
        // A new engine is made for each content, after the damaged file is in place.
        auto engine = vizi::emu::make_fftw_engine(vizi::emu::PlanRigour::measure, file);
        const std::size_t n = 256;
        // n complex values take 2 * n floats; the other 16 are 64 bytes of slack. Reaching a
        // multiple of 64 takes at most 15 steps of 4 bytes, so data + 2 * n stays inside the
        // vector.
        std::vector<float> x(2 * n + 16);
        float* data = x.data();
        while (reinterpret_cast<std::uintptr_t>(data) % 64 != 0) {
            ++data;
        }
        std::vector<reference::cplx> in(n);
        for (std::size_t i = 0; i < n; ++i) {
            data[2 * i] = static_cast<float>(i % 7) - 3.0f;
            data[2 * i + 1] = static_cast<float>(i % 3);
            // The input is copied now because the transform overwrites data, and the reference
            // needs the original values.
            in[i] = {data[2 * i], data[2 * i + 1]};
        }
        engine->transform(data, n, vizi::emu::Direction::forward);
        // The -1 is the sign of the exponent, matching the forward direction above.
        const auto want = reference::direct_dft(in, -1);
        for (std::size_t k = 0; k < n; ++k) {
            ASSERT_NEAR(data[2 * k], static_cast<double>(want[k].real()), 1e-3) << k;
            ASSERT_NEAR(data[2 * k + 1], static_cast<double>(want[k].imag()), 1e-3) << k;
        }
        const unsigned size = 64;
        EXPECT_EQ(vizi_emu_warm_up(1, &size, 1), 0);
        EXPECT_TRUE(read_wisdom(file).has_value());
    }
}

}  // namespace
