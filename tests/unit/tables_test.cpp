// Window and filter tables: one block at the published address, the window
// without a busy poll before it, the filter after one.
#include <vector>

#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Uploads the window and filter tables and compares the block writes and commands that
// RecordingDriver logged. The window is written at once, whereas the filter waits for the board to
// be idle first, and each upload is followed by its own command. A null table, a failed block
// write or a failed command makes the call return 1, and the first two stop it before any command
// is issued.
class TablesTest : public LibraryTest {};

TEST_F(TablesTest, TableLengthsFollowTheSize) {
    struct Case {
        int n;
        const char* window;
        const char* filter;
    };
    // The window takes N floats and the filter N/2 + 1: for N = 8 that is 8 and 5, for N = 2 it is
    // 2 and 2.
    for (const Case c : {Case{8, "write block 0x9000 count 8", "write block 0x8000 count 5"},
                         Case{2, "write block 0x9000 count 2", "write block 0x8000 count 2"}}) {
        StartSized(c.n);
        driver.busyPolls = 1;
        // Eight floats cover the larger size, so both cases can share the table.
        const std::vector<float> table(8, 0.25f);
        EXPECT_EQ(ZOBAR_SetWindow(table.data()), 0);
        EXPECT_THAT(driver.Lines().front(), c.window) << "no busy poll before the window";
        EXPECT_EQ(ZOBAR_SetFilter(table.data()), 0);
        EXPECT_THAT(driver.Summary(), ElementsAre(c.window, "command 14 -> 0", "wait idle",
                                                  c.filter, "command 19 -> 0"));
        EXPECT_EQ(driver.PeekFloat(kWindowAddress + 4), 0.25f);
        EXPECT_EQ(driver.PeekFloat(kFilterAddress + 4), 0.25f);
    }
}

TEST_F(TablesTest, NullTablesTouchNothing) {
    StartSized(8);
    EXPECT_EQ(ZOBAR_SetWindow(nullptr), 1);
    EXPECT_EQ(ZOBAR_SetFilter(nullptr), 1);
    EXPECT_THAT(driver.Lines(), IsEmpty());
}

TEST_F(TablesTest, AFailedBlockWriteIssuesNoCommand) {
    StartSized(8);
    driver.writeBlockResult = 2;
    const std::vector<float> table(8, 1.0f);
    EXPECT_EQ(ZOBAR_SetWindow(table.data()), 1);
    EXPECT_EQ(ZOBAR_SetFilter(table.data()), 1);
    EXPECT_THAT(driver.Commands(), IsEmpty());
}

TEST_F(TablesTest, CommandResultsDecide) {
    StartSized(8);
    const std::vector<float> table(8, 1.0f);
    driver.resultFor = {{14, 1}, {15, 1}, {19, 1}};
    EXPECT_EQ(ZOBAR_SetWindow(table.data()), 1);
    EXPECT_EQ(ZOBAR_EjectWindow(), 1);
    EXPECT_EQ(ZOBAR_SetFilter(table.data()), 1);
    // Both resets are needed: the forced results would fail the next call too, and the record
    // still holds the three refused commands.
    driver.resultFor.clear();
    driver.ClearRecord();
    EXPECT_EQ(ZOBAR_EjectWindow(), 0);
    EXPECT_THAT(driver.Summary(), ElementsAre("command 15 -> 0"));
}

}  // namespace
}  // namespace zadador::testing
