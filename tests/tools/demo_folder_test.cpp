// zadador demo's output folder: a file in its way is refused with the
// system's reason, status 1, and the file left as it was.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"

namespace zt {
namespace {

TEST(DemoFolder, AFileInTheWayIsNamedWithTheReason) {
    test::TempDir dir;
    test::write_file(dir.file("f"), "kept");
    for (const std::string out : {"f", "f/sub"}) {
        SCOPED_TRACE(out);
        const auto r = test::run_program(ZADADOR_CLI_PATH, dir.path(),
                                         {"demo", "-o", out, "--images", ZADADOR_TEST_DSP_DIR});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "zadador: " + out + ": cannot make the output folder (Not a directory)\n");
        EXPECT_EQ(test::read_file(dir.file("f")), "kept");
    }
}

}  // namespace
}  // namespace zt
