// library_fixture.h - end-to-end fixture: libzadador.so on the emulated
// board, configured through a registry file in a short private folder.
#ifndef ZADADOR_TESTS_E2E_LIBRARY_FIXTURE_H
#define ZADADOR_TESTS_E2E_LIBRARY_FIXTURE_H

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dft_reference.h"
#include "registry_text/registry_writer.h"
#include "zadador/emulator.h"
#include "zadador/zadador.h"
#ifdef _WIN32
#include "../support/windows_registry.h"
#endif

namespace e2e {

using reference::cplx;

// The registry's NT key: "PATH"=folder and the values of extra_values, lines
// in the registry export syntax.
inline zadador::registry::text::Document registry_values(const std::string& folder,
                                                         const std::string& extra_values) {
    namespace rt = zadador::registry::text;
    const std::string key = zadador::registry::MachineKeyName(zadador::registry::kParametersSubkey);
    rt::Document doc;
    std::string error;
    EXPECT_TRUE(
        rt::Parse(std::string(zadador::registry::kTextHeader) + "\n[" + key + "]\n" + extra_values,
                  doc, &error))
        << error << "\n"
        << extra_values;
    doc.Add(key).SetString("PATH", folder);
    return doc;
}

#ifdef _WIN32
// <temp>\zd<pid>-<n>\dsp\*.out are copies of the built images; the real
// registry key names <temp>\zd<pid>-<n> for as long as the Install lives,
// and is left as it was found.
class Install {
  public:
    explicit Install(const std::string& extra_values = "") {
        static int serial = 0;
        char temp[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathA(sizeof temp, temp);
        EXPECT_GT(length, 0u);
        EXPECT_LT(length, sizeof temp);
        dir_ = std::string(temp) + "zd" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(++serial);
        EXPECT_NE(CreateDirectoryA(dir_.c_str(), nullptr), 0) << dir_;
        EXPECT_NE(CreateDirectoryA((dir_ + "\\dsp").c_str(), nullptr), 0) << dir_;
        std::string images = ZADADOR_TEST_DSP_DIR;  // the build's folder, a Linux path
        for (char& c : images) {
            c = c == '/' ? '\\' : c;
        }
        if (!images.empty() && images.front() == '\\') {
            images = "Z:" + images;  // wine's drive for the Linux root
        }
        for (const char* image : {"brelmo.out", "rurozaz.out"}) {
            const std::string from = images + "\\" + image;
            EXPECT_NE(CopyFileA(from.c_str(), (dir_ + "\\dsp\\" + image).c_str(), FALSE), 0)
                << from;
        }
        EXPECT_TRUE(zadador::winreg::StoreParametersFrom(registry_values(dir_, extra_values)));
    }

    ~Install() {
        for (const char* image : {"brelmo.out", "rurozaz.out"}) {
            DeleteFileA((dir_ + "\\dsp\\" + image).c_str());
        }
        RemoveDirectoryA((dir_ + "\\dsp").c_str());
        RemoveDirectoryA(dir_.c_str());
    }

    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

  private:
    zadador::winreg::RegistryLock lock_;
    zadador::winreg::KeySnapshot snapshot_;
    std::string dir_;
};
#else
// <tmp>/dsp/*.out link to the built images; <tmp>/registry.reg names <tmp>.
class Install {
  public:
    explicit Install(const std::string& extra_values = "") {
        char name[] = "/tmp/zadador-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        dir_ = name;
        const std::string dsp = dir_ + "/dsp";
        EXPECT_EQ(mkdir_(dsp), 0);
        for (const char* image : {"brelmo.out", "rurozaz.out"}) {
            const std::string from = std::string(ZADADOR_TEST_DSP_DIR) + "/" + image;
            EXPECT_EQ(symlink(from.c_str(), (dsp + "/" + image).c_str()), 0) << from;
        }
        registry_ = dir_ + "/registry.reg";
        std::string error;
        EXPECT_TRUE(zadador::registry::text::WriteFile(registry_,
                                                       registry_values(dir_, extra_values), &error))
            << error;
        setenv("ZADADOR_REGISTRY", registry_.c_str(), 1);
    }

    ~Install() {
        if (dir_.empty()) {
            return;
        }
        for (const char* image : {"brelmo.out", "rurozaz.out"}) {
            std::remove((dir_ + "/dsp/" + image).c_str());
        }
        rmdir((dir_ + "/dsp").c_str());
        std::remove(registry_.c_str());
        std::remove((registry_ + ".new").c_str());
        rmdir(dir_.c_str());
    }

    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

  private:
    static int mkdir_(const std::string& path);
    std::string dir_, registry_;
};
#endif

// Each test starts from a fresh emulated board (ZADADOR_EMU applies again,
// so the threaded run of the suite stays threaded) with quick planning.
class Library : public testing::Test {
  protected:
    static void SetUpTestSuite() { install_ = new Install(); }
    static void TearDownTestSuite() {
        delete install_;
        install_ = nullptr;
    }

    void SetUp() override {
        vizi_emu_reset();
        ASSERT_EQ(vizi_emu_configure("plan=estimate"), 0);
    }
    void TearDown() override { vizi_emu_reset(); }

    // Libinit on board 0 and Fftinit(n, mode).
    static void start(int n, int mode, int variant = 0) {
        ASSERT_EQ(ZOBAR_Libinit(0, variant), 0);
        ASSERT_EQ(ZOBAR_Fftinit(n, mode), 0) << "n=" << n << " mode=" << mode;
    }

    static Install* install_;
};

inline Install* Library::install_ = nullptr;

#ifndef _WIN32
inline int Install::mkdir_(const std::string& path) {
    return ::mkdir(path.c_str(), 0700);
}
#endif

// A parametrised case: transform size, mode and board program variant.
struct Case {
    int n;
    int mode;
    int variant;
};

inline std::string case_name(const testing::TestParamInfo<Case>& info) {
    // Appended piece by piece: "N" + std::string trips GCC 12's -Wrestrict
    // (a false alarm) in the MinGW-w64 build.
    std::string name = "N";
    name += std::to_string(info.param.n);
    name += "_mode";
    name += std::to_string(info.param.mode);
    name += "_variant";
    name += std::to_string(info.param.variant);
    return name;
}

inline std::vector<float> random_floats(std::size_t count, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (auto& x : v) {
        x = dist(gen);
    }
    return v;
}

inline std::vector<cplx> from_real(const float* data, std::size_t n) {
    std::vector<cplx> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = data[i];
    }
    return out;
}

inline void scale(std::vector<cplx>& v, double s) {
    for (auto& x : v) {
        x *= s;
    }
}

// Scale of the forward and the inverse transform of points values by mode.
inline double forward_scale(int mode, std::size_t points) {
    return mode == 2 ? 1.0 / points : 1.0;
}
inline double inverse_scale(int mode, std::size_t points) {
    return mode == 1 ? 1.0 / points : 1.0;
}

// A float FFT's error bound plus the roundings of window and scale.
inline double tolerance(std::size_t points) {
    return reference::fft_tolerance(points) + 2 * reference::kFloatU;
}

}  // namespace e2e

#endif
