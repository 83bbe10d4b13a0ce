// What stands between the wisdom file and FFTW: the form check that keeps a
// crafted text from aborting the process, and the removal of temporary
// files whose writer was killed.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dft_reference.h"
#include "fft_engine.h"
#include "fftw_wisdom.h"
#include "zadador/emulator.h"

namespace {

namespace fs = std::filesystem;
using vizi::emu::wisdom_text_valid;

const std::string kHeader =
    "(fftw-3.3.10 fftwf_wisdom #x9e7d4dee #xdb14fed1 #x34bf76a4 #xeb6e8fdf\n";
const std::string kEntry =
    "  (fftwf_codelet_n1fv_64_avx 0 #x11bdd #x11bdd #x0 #x08c23573 #x5da8cb54 #x1dbe9d22 "
    "#x9a5a4581)\n";
const std::string kEnd = ")\n";

// kHeader + kEntry + kEnd with the first `from` in the entry replaced.
std::string with_entry(const std::string& from, const std::string& to) {
    std::string entry = kEntry;
    const auto at = entry.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        entry.replace(at, from.size(), to);
    }
    return kHeader + entry + kEnd;
}

TEST(WisdomForm, AcceptsWhatFftwWritesAndNothingElse) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"one entry", kHeader + kEntry + kEnd, true},
        {"no entry", kHeader + kEnd, true},
        {"two entries", kHeader + kEntry + kEntry + kEnd, true},
        {"a TIMEOUT entry with its time-limit field",
         with_entry("fftwf_codelet_n1fv_64_avx 0 #x11bdd #x11bdd #x0",
                    "TIMEOUT 0 #x11bdd #x11bdd #x1ff"),
         true},
        {"lower flags one bit wider than FFTW keeps",
         with_entry("#x11bdd #x11bdd", "#x111bdd #x11bdd"), false},
        {"upper flags one bit wider than FFTW keeps",
         with_entry("#x11bdd #x11bdd", "#x11bdd #x100000"), false},
        {"flags at the widest FFTW keeps", with_entry("#x11bdd #x11bdd", "#xfffff #xfffff"), true},
        {"time-limit field on a solver", with_entry("#x11bdd #x0", "#x11bdd #x1"), false},
        {"time-limit field wider than FFTW keeps",
         with_entry("fftwf_codelet_n1fv_64_avx 0 #x11bdd #x11bdd #x0",
                    "TIMEOUT 0 #x11bdd #x11bdd #x200"),
         false},
        {"hash of nine digits", with_entry("#x08c23573", "#x108c23573"), false},
        {"hash of seven digits", with_entry("#x08c23573", "#x8c23573"), false},
        {"upper-case digits", with_entry("#x5da8cb54", "#x5DA8CB54"), false},
        {"a field missing", with_entry(" #x9a5a4581", ""), false},
        {"a field more", with_entry("#x9a5a4581", "#x9a5a4581 #x0"), false},
        {"registration number negative", with_entry("avx 0 ", "avx -1 "), false},
        {"registration number of five digits", with_entry("avx 0 ", "avx 10000 "), false},
        {"solver name with a space", with_entry("n1fv_64", "n1fv 64"), false},
        {"solver name of 65 characters",
         with_entry("fftwf_codelet_n1fv_64_avx", std::string(65, 'a')), false},
        {"entry indented by one space", kHeader + kEntry.substr(1) + kEnd, false},
        {"CR LF lines", with_entry(")\n", ")\r\n"), false},
        {"no closing line", kHeader + kEntry, false},
        {"text after the closing line", kHeader + kEntry + kEnd + "x", false},
        {"header signature short",
         "(fftw-3.3.10 fftwf_wisdom #x9e7d4dee #xdb14fed1 #x34bf76a4\n" + kEnd, false},
        {"double precision wisdom",
         "(fftw-3.3.10 fftw_wisdom #x9e7d4dee #xdb14fed1 #x34bf76a4 #xeb6e8fdf\n" + kEnd, false},
        {"empty", "", false},
        {"closing line only", kEnd, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wisdom_text_valid(c.text), c.valid) << c.what;
    }
}

TEST(WisdomForm, TemporaryOwnerIsThePidInTheName) {
    EXPECT_EQ(vizi::emu::wisdom_temporary_owner("fftwf.wisdom.4242.Ab12Cd", "fftwf.wisdom"), 4242);
    for (const char* name :
         {"fftwf.wisdom", "fftwf.wisdom.lock", "fftwf.wisdom.Ab12Cd", "fftwf.wisdom.4242.Ab12C",
          "fftwf.wisdom.0042.Ab12Cd", "fftwf.wisdom.4242Ab12Cd", "other.4242.Ab12Cd",
          "fftwf.wisdom.9999999999.Ab12Cd"}) {
        EXPECT_EQ(vizi::emu::wisdom_temporary_owner(name, "fftwf.wisdom"), 0) << name;
    }
}

#if !defined(_WIN32)

// A private folder holding the wisdom file; removed afterwards, and the
// emulator put back to its defaults.
class WisdomGuardTest : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/zadador-wisdom-guard-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        file = dir + "/fftwf.wisdom";
    }
    void TearDown() override {
        vizi_emu_reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void spit(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string dir, file;
};

// The wisdom of this FFTW with one entry's lower flags made 21 bits wide:
// FFTW's import stops the process on it ("assertion failed: flags.l == l").
std::optional<std::string> crafted_wisdom(const std::string& file) {
    const unsigned n = 64;
    if (vizi_emu_configure(("wisdom=" + file).c_str()) != 0 || vizi_emu_warm_up(1, &n, 1) != 0) {
        return std::nullopt;
    }
    auto text = vizi::emu::read_wisdom(file);
    if (!text) {
        return std::nullopt;
    }
    const auto entry = text->find("\n  (");
    const auto flags = text->find(" #x", entry);
    if (entry == std::string::npos || flags == std::string::npos) {
        return std::nullopt;
    }
    text->insert(flags + 3, "1");  // #x11bdd -> #x111bdd: bit 20 and above
    // Every field below 20 bits again would make it pass; make sure it does not.
    const auto end = text->find(' ', flags + 3);
    if (end == std::string::npos || end - (flags + 3) < 6) {
        return std::nullopt;
    }
    return text;
}

// A board program's transform of 64 points in a child process, planned from
// the wisdom file; the child's wait status.
int transform_in_child(const std::string& file) {
    const pid_t child = fork();
    if (child == 0) {
        auto engine = vizi::emu::make_fftw_engine(vizi::emu::PlanRigour::measure, file);
        std::vector<float> x(2 * 64 + 16, 1.0f);
        float* data = x.data();
        while (reinterpret_cast<std::uintptr_t>(data) % 64 != 0) {
            ++data;
        }
        engine->transform(data, 64, vizi::emu::Direction::forward);
        // All ones: 64 in bin 0 and nothing elsewhere.
        _exit(data[0] == 64.0f && data[2] == 0.0f ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

TEST_F(WisdomGuardTest, CraftedWisdomNeverAbortsATransform) {
    if (!vizi::emu::fftw_available()) {
        GTEST_SKIP() << "built without FFTW";
    }
    const auto crafted = crafted_wisdom(file);
    ASSERT_TRUE(crafted.has_value());
    ASSERT_FALSE(wisdom_text_valid(*crafted));
    // A file this process has not read yet, so that each child imports it.
    const std::string bad = dir + "/crafted.wisdom";
    spit(bad, vizi::emu::frame_wisdom(*crafted));
    ASSERT_EQ(vizi::emu::read_wisdom(bad), crafted);  // framed right: only its form is wrong
    for (int run = 0; run < 2; ++run) {
        const int status = transform_in_child(bad);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": wait status " << status;
    }
    // The warm-up replaces it with wisdom FFTW takes.
    const unsigned n = 64;
    ASSERT_EQ(vizi_emu_configure(("wisdom=" + bad).c_str()), 0);
    ASSERT_EQ(vizi_emu_warm_up(1, &n, 1), 0);
    const auto replaced = vizi::emu::read_wisdom(bad);
    ASSERT_TRUE(replaced.has_value());
    EXPECT_TRUE(wisdom_text_valid(*replaced));
}

TEST_F(WisdomGuardTest, UpdateRemovesTemporariesOfWritersThatAreGone) {
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string dead = "fftwf.wisdom." + std::to_string(gone) + ".Ab12Cd";
    const std::string alive = "fftwf.wisdom." + std::to_string(getpid()) + ".Ab12Cd";
    const std::string unowned = "fftwf.wisdom.Ab12Cd";
    for (const auto& name : {dead, alive, unowned}) {
        spit(dir + "/" + name, "partial");
    }
    ASSERT_TRUE(vizi::emu::update_wisdom(file, [](const auto&) { return std::string("x"); }));
    EXPECT_FALSE(fs::exists(dir + "/" + dead));
    EXPECT_TRUE(fs::exists(dir + "/" + alive));
    EXPECT_TRUE(fs::exists(dir + "/" + unowned));  // whose it is, nothing says
    EXPECT_EQ(vizi::emu::read_wisdom(file), "x");
}

#endif

}  // namespace
