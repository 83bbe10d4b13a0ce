// The mailbox handshake as the driver sees it.
#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;

class CommandChannelTest : public LibraryTest {};

// The command word goes out before the request flag at 0x3600 is raised. The acknowledge at 0x3604
// must then rise, the request is dropped, and the acknowledge must fall before the result at
// 0x3610 is read. An ackDelay of 2 gives two reads of 0 before the 1; a dropDelay of 1 gives one
// more read of 1.
TEST_F(CommandChannelTest, OneCommandIsFourWritesAndThreePollPhases) {
    Start();
    driver.ackDelay = 2;
    driver.dropDelay = 1;
    driver.resultFor[3] = 0;
    EXPECT_EQ(ZOBAR_Command(3), 0);
    EXPECT_THAT(driver.Lines(), ElementsAre("write 0x360C <- 0x3",  //
                                            "write 0x3600 <- 0x1",  //
                                            "read 0x3604 -> 0x0",   //
                                            "read 0x3604 -> 0x0",   //
                                            "read 0x3604 -> 0x1",   //
                                            "write 0x3600 <- 0x0",  //
                                            "read 0x3604 -> 0x1",   //
                                            "read 0x3604 -> 0x0",   //
                                            "read 0x3610 -> 0x0",   //
                                            "write 0x3608 <- 0x0"));
    // Summary folds the whole handshake into one entry, which other tests compare against.
    EXPECT_THAT(driver.Summary(), ElementsAre("command 3 -> 0"));
}

// The -1 shows that a result is not reduced to 0 or 1 on its way to the caller.
TEST_F(CommandChannelTest, ReturnsTheResultWordUnchanged) {
    Start();
    for (const std::int32_t word : {0, 7, -1, 1}) {
        driver.resultFor[40] = word;
        EXPECT_EQ(ZOBAR_Command(40), word);
    }
}

TEST_F(CommandChannelTest, DoesNotWaitForBusyFirst) {
    Start();
    driver.busyPolls = 5;
    EXPECT_EQ(ZOBAR_Command(9), 0);
    EXPECT_THAT(driver.Summary(), ElementsAre("command 9 -> 0"));
    EXPECT_EQ(driver.busyPolls, 5);  // busy was never read
}

// Two busy polls give two reads of 1 and then the 0 that ends the wait. The scalar goes out as the
// bits of the float: 1.0f is 0x3F800000.
TEST_F(CommandChannelTest, WaitIdleReadsBusyUntilZero) {
    StartSized(8);
    EXPECT_EQ(ZOBAR_SetScalar(1.0f), 0);  // waits, then one write
    EXPECT_THAT(driver.Lines(), ElementsAre("read 0x3608 -> 0x0", "write 0x3714 <- 0x3F800000"));

    driver.ClearRecord();
    driver.busyPolls = 2;
    EXPECT_EQ(ZOBAR_SetScalar(1.0f), 0);
    EXPECT_THAT(driver.Lines(), ElementsAre("read 0x3608 -> 0x1", "read 0x3608 -> 0x1",
                                            "read 0x3608 -> 0x0", "write 0x3714 <- 0x3F800000"));
}

}  // namespace
}  // namespace zadador::testing
