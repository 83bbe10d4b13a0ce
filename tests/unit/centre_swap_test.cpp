// Centre-swapped square transfers: where each element goes, in which order
// the board words are touched, and that a get undoes a set for every edge.
#include <utility>
#include <vector>

#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Element = std::pair<int, int>;

// Works on a board sized for N = 8, while each square transfer is given its own edge. Numbered
// gives each caller element a value that names its position, and BoardHolds turns board words back
// into positions, so a misplaced element shows up as a wrong pair.
class CentreSwapTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        StartSized(8);
    }

    // An n x n caller array whose element (i, j) is i + 100 j + 0.5 (real)
    // and its negative (imaginary).
    static std::vector<float> Numbered(int n) {
        std::vector<float> data(2 * static_cast<std::size_t>(n) * n);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // Element (2, 3) becomes 302.5 and -302.5, both exact in a float. The added 0.5
                // keeps element (0, 0) away from zero, so its sign can be checked as well.
                data[2 * (i * n + j)] = static_cast<float>(i + 100 * j) + 0.5f;
                data[2 * (i * n + j) + 1] = -(static_cast<float>(i + 100 * j) + 0.5f);
            }
        }
        return data;
    }

    // Which caller element each board element of area 2 holds after a set.
    std::vector<Element> BoardHolds(int n) const {
        std::vector<Element> held;
        for (int k = 0; k < n * n; ++k) {
            const float re = driver.PeekFloat(kAreaAddress[2] + 8 * static_cast<unsigned>(k));
            const float im = driver.PeekFloat(kAreaAddress[2] + 8 * static_cast<unsigned>(k) + 4);
            // Both words must come from the same caller element; a real part stored beside another
            // element's imaginary part fails here.
            EXPECT_EQ(im, -re);
            // Undoes Numbered: 302.5 gives 302, then 302 % 100 = 2 is i and 302 / 100 = 3 is j.
            // This works only while i stays below 100.
            const int code = static_cast<int>(re - 0.5f);
            held.emplace_back(code % 100, code / 100);
        }
        return held;
    }
};

// Both indices move by n / 2 = 2, so board element 0 holds caller element (2, 2) and caller
// element (0, 0) lands in row 2, column 2.
TEST_F(CentreSwapTest, PlacementForEdgeFour) {
    ASSERT_EQ(ZOBAR_SetCplxDatas1S(2, 4, Numbered(4).data()), 0);
    EXPECT_THAT(BoardHolds(4),
                ElementsAre(Element{2, 2}, Element{2, 3}, Element{2, 0}, Element{2, 1},  //
                            Element{3, 2}, Element{3, 3}, Element{3, 0}, Element{3, 1},  //
                            Element{0, 2}, Element{0, 3}, Element{0, 0}, Element{0, 1},  //
                            Element{1, 2}, Element{1, 3}, Element{1, 0}, Element{1, 1}));
}

TEST_F(CentreSwapTest, PlacementForEdgesTwoOneAndEight) {
    ASSERT_EQ(ZOBAR_SetCplxDatas1S(2, 2, Numbered(2).data()), 0);
    EXPECT_THAT(BoardHolds(2),
                ElementsAre(Element{1, 1}, Element{1, 0}, Element{0, 1}, Element{0, 0}));

    // Half of edge 1 rounds down to 0, so the single element stays where it is.
    ASSERT_EQ(ZOBAR_SetCplxDatas1S(2, 1, Numbered(1).data()), 0);
    EXPECT_THAT(BoardHolds(1), ElementsAre(Element{0, 0}));

    ASSERT_EQ(ZOBAR_SetCplxDatas1S(2, 8, Numbered(8).data()), 0);
    const std::vector<Element> held = BoardHolds(8);
    EXPECT_EQ(held[0 * 8 + 0], (Element{4, 4}));
    // Row 3 + 4 = 7, and column 5 + 4 = 9 wraps round to 1.
    EXPECT_EQ(held[3 * 8 + 5], (Element{7, 1}));
    EXPECT_EQ(held[7 * 8 + 7], (Element{3, 3}));
}

TEST_F(CentreSwapTest, BoardWordsAreTouchedInAscendingOrder) {
    for (const int n : {4, 3}) {
        std::vector<float> data = Numbered(n);
        for (int direction = 0; direction < 2; ++direction) {
            driver.ClearRecord();
            // The array has 2 * n * n floats, so its second half can stand in for the imaginary
            // array; only addresses are checked here, not values.
            ASSERT_EQ(direction == 0 ? ZOBAR_SetCplxDatas2S(0, n, data.data(), data.data() + n * n)
                                     : ZOBAR_GetCplxDatas1S(0, n, data.data()),
                      0);
            const std::vector<Call>& calls = driver.Calls();
            ASSERT_EQ(calls.size(), 1 + 2u * n * n);  // one busy poll, then one call per float
            // Call 0 is the busy poll, so call k touches word k - 1 of the area.
            for (std::size_t k = 1; k < calls.size(); ++k) {
                EXPECT_EQ(calls[k].address, kAreaAddress[0] + 4 * (k - 1));
            }
        }
    }
}

// Odd edges matter because a swap by n / 2 is then not its own inverse: for n = 3, moving by 1
// twice takes index 0 to 2. The get has to move elements back, not repeat the move of the set.
TEST_F(CentreSwapTest, GetUndoesSetForEveryEdgeAndLayout) {
    for (const int n : {1, 2, 3, 4, 5, 7, 8}) {
        const std::size_t m = static_cast<std::size_t>(n) * n;
        const std::vector<float> data = Numbered(n);
        std::vector<float> re(m);
        std::vector<float> im(m);
        for (std::size_t k = 0; k < m; ++k) {
            re[k] = data[2 * k];
            im[k] = data[2 * k + 1];
        }

        std::vector<float> back(2 * m, 0.0f);
        ASSERT_EQ(ZOBAR_SetCplxDatas1S(1, n, data.data()), 0);
        ASSERT_EQ(ZOBAR_GetCplxDatas1S(1, n, back.data()), 0);
        EXPECT_EQ(back, data) << "interleaved, n = " << n;

        std::vector<float> re2(m, 0.0f);
        std::vector<float> im2(m, 0.0f);
        ASSERT_EQ(ZOBAR_GetCplxDatas2S(1, n, re2.data(), im2.data()), 0);
        EXPECT_EQ(re2, re) << "interleaved to split, n = " << n;
        EXPECT_EQ(im2, im) << "interleaved to split, n = " << n;

        ASSERT_EQ(ZOBAR_SetCplxDatas2S(0, n, re.data(), im.data()), 0);
        // Cleared so that the result of the first round trip cannot pass for this one.
        std::fill(back.begin(), back.end(), 0.0f);
        ASSERT_EQ(ZOBAR_GetCplxDatas1S(0, n, back.data()), 0);
        EXPECT_EQ(back, data) << "split to interleaved, n = " << n;
    }
}

TEST_F(CentreSwapTest, EdgesBelowOneMoveNothing) {
    float data[2] = {};
    // Squaring -1 gives a count of 1, and squaring -100000 overflows an int, so the sign of the
    // edge has to decide before any product does.
    for (const int n : {0, -1, -100000}) {
        driver.ClearRecord();
        EXPECT_EQ(ZOBAR_SetCplxDatas1S(2, n, data), 0);
        EXPECT_EQ(ZOBAR_GetCplxDatas2S(2, n, data, data + 1), 0);
        EXPECT_THAT(driver.Summary(), ElementsAre("wait idle", "wait idle"));
    }
}

TEST_F(CentreSwapTest, BadArgumentsTouchNothing) {
    float data[2] = {};
    driver.busyPolls = 1;
    EXPECT_EQ(ZOBAR_SetCplxDatas1S(5, 2, nullptr), 1);
    EXPECT_EQ(ZOBAR_SetCplxDatas1S(3, 2, data), 1);
    EXPECT_EQ(ZOBAR_GetCplxDatas1S(-1, 2, data), 1);
    EXPECT_EQ(ZOBAR_SetCplxDatas2S(0, 2, data, nullptr), 1);
    EXPECT_EQ(ZOBAR_GetCplxDatas2S(0, 2, nullptr, data), 1);
    // 2 * 32768 * 32768 words do not fit a signed 32-bit count.
    EXPECT_EQ(ZOBAR_GetCplxDatas1S(0, 32768, data), 1);
    // The record has not been cleared between the calls, so this one look covers them all, busy
    // polls included.
    EXPECT_THAT(driver.Lines(), IsEmpty());
}

}  // namespace
}  // namespace zadador::testing
