// Start-up through the registry on the emulated board: both board program
// images load, and every transform size the board accepts is set up.
#include <fstream>
#include <sstream>
#include <string>

#include "library_fixture.h"

namespace {

using e2e::Library;

#ifndef _WIN32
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
        if (line.rfind("load ", 0) == 0) {
            loaded = line;
        }
    }
    std::remove(trace.c_str());
    rmdir(dir);
    return loaded;
}

TEST_F(Library, EachVariantLoadsItsImage) {
    EXPECT_NE(LoadedImage(0).find("\\dsp\\brelmo.out\" = 0"), std::string::npos);
    EXPECT_NE(LoadedImage(1).find("\\dsp\\rurozaz.out\" = 0"), std::string::npos);
}
#endif

TEST_F(Library, EverySizeFromTwoUpIsSetUp) {
    for (const int variant : {0, 1}) {
        ASSERT_EQ(ZOBAR_Libinit(0, variant), 0);
        int mode = 1;
        for (int n = 2; n <= (1 << 20); n *= 2, mode = 3 - mode) {
            EXPECT_EQ(ZOBAR_Fftinit(n, mode), 0) << "N " << n << " mode " << mode;
        }
    }
}

}  // namespace
