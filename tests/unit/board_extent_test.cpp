// Board extents: board addresses are 32 bits wide, so a transfer whose last
// board byte would lie at or beyond 2^32 would wrap round to low board
// memory, where the mailbox lives. Such a transfer is refused with 1 before
// any driver call; one that ends exactly at 2^32 still runs.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "zadador/zadador.h"

namespace zadador::testing {
namespace {

using ::testing::ElementsAreArray;

// The pointer words ZOBAR_Fftinit reads, by their place after kSymbolBase.
enum Pointer : int { kData0, kData1, kData2d, kFildata, kWindata, kStandardBoard };

// Two caller arrays, one filled with 1.0f and one with 2.0f.
struct Arrays {
    explicit Arrays(std::size_t floats) : a(floats, 1.0f), b(floats, 2.0f) {}
    std::vector<float> a;
    std::vector<float> b;
};

struct Case {
    const char* name;
    int size;               // N of ZOBAR_Fftinit
    Pointer moved;          // the pointer word the board program reports elsewhere
    std::uint32_t address;  // what it reports there
    int (*call)(Arrays&);
    std::size_t floats = 128;  // of each caller array
};

class BoardExtentTest : public LibraryTest {
  protected:
    // A fresh standard board with one pointer word moved, sized, with an
    // empty record.
    void Place(const Case& c) {
        driver.Reset();
        if (c.moved != kStandardBoard) {
            driver.Poke(kSymbolBase + 4 * static_cast<std::uint32_t>(c.moved), c.address);
        }
        StartSized(c.size);
    }
};

constexpr int kHuge = 1 << 30;

TEST_F(BoardExtentTest, TransfersPastTheTopOfTheAddressSpaceTouchNothing) {
    const Case cases[] = {
        // Small transfers from an area at the top of the address space.
        {"real upload, 2 values from 0xFFFFFFF8", 8, kData0, 0xFFFFFFF8,
         [](Arrays& x) { return ZOBAR_SetRealDatas(0, 2, x.a.data()); }},
        {"real download, 3 words from 0xFFFFFFF8", 8, kData0, 0xFFFFFFF8,
         [](Arrays& x) { return ZOBAR_GetRealDatas(0, 3, x.a.data()); }},
        {"interleaved upload, 2 values from 0xFFFFFFF8", 8, kData1, 0xFFFFFFF8,
         [](Arrays& x) { return ZOBAR_SetCplxDatas1(1, 2, x.a.data()); }},
        {"interleaved download, 2 values from 0xFFFFFFF8", 8, kData1, 0xFFFFFFF8,
         [](Arrays& x) { return ZOBAR_GetCplxDatas1(1, 2, x.a.data()); }},
        {"split upload, 2 values from 0xFFFFFFF8", 8, kData0, 0xFFFFFFF8,
         [](Arrays& x) { return ZOBAR_SetCplxDatas2(0, 2, x.a.data(), x.b.data()); }},
        {"split download, 2 values from 0xFFFFFFF8", 8, kData0, 0xFFFFFFF8,
         [](Arrays& x) { return ZOBAR_GetCplxDatas2(0, 2, x.a.data(), x.b.data()); }},
        {"square split upload, edge 2 from 0xFFFFFFE8", 8, kData2d, 0xFFFFFFE8,
         [](Arrays& x) { return ZOBAR_SetCplxDatas2S(2, 2, x.a.data(), x.b.data()); }},
        {"square interleaved download, edge 2 from 0xFFFFFFE8", 8, kData2d, 0xFFFFFFE8,
         [](Arrays& x) { return ZOBAR_GetCplxDatas1S(2, 2, x.a.data()); }},
        // The tables, N = 8: 32 bytes of window, 20 bytes of filter.
        {"window from 0xFFFFFFE4", 8, kWindata, 0xFFFFFFE4,
         [](Arrays& x) { return ZOBAR_SetWindow(x.a.data()); }},
        {"filter from 0xFFFFFFF0", 8, kFildata, 0xFFFFFFF0,
         [](Arrays& x) { return ZOBAR_SetFilter(x.a.data()); }},
        // The second spectrum of the board's cross-correlation, 512 bytes
        // for N = 8, 0x200000 above area 2.
        {"cross-correlation, second block from 2^32", 8, kData2d, 0xFFE00000,
         [](Arrays& x) { return ZOBAR_2D_Cross_corr(x.a.data(), x.b.data()); }},
        {"cross-correlation, second block past 2^32", 8, kData2d, 0xFFDFFE04,
         [](Arrays& x) { return ZOBAR_2D_Cross_corr(x.a.data(), x.b.data()); }},
        // The host path (N = 1024) would change both arrays before its
        // upload: 8 MiB of product from 0xFFC00000 do not fit.
        {"cross-correlation, host path", 1024, kData2d, 0xFFC00000,
         [](Arrays& x) { return ZOBAR_2D_Cross_corr(x.a.data(), x.b.data()); }, 2 * 1024 * 1024},
        // Two-dimensional transforms go through the same transfers.
        {"2-D forward transform from 0xFFFFFF04", 8, kData2d, 0xFFFFFF04,
         [](Arrays& x) { return ZOBAR_2D_Cfft(x.a.data(), 0); }},
        {"2-D centred inverse transform from 0xFFFFFF04", 8, kData2d, 0xFFFFFF04,
         [](Arrays& x) { return ZOBAR_2D_Ifft(x.a.data(), 1); }},
        // Counts and edges of the caller that no board can hold.
        {"split upload, count 2^30", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_SetCplxDatas2(0, kHuge, x.a.data(), x.b.data()); }},
        {"split download, count 2^30", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_GetCplxDatas2(0, kHuge, x.a.data(), x.b.data()); }},
        {"real upload, count INT_MAX", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_SetRealDatas(0, INT_MAX, x.a.data()); }},
        {"real download, count 2^30", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_GetRealDatas(0, kHuge, x.a.data()); }},
        // 2 * 32767^2 words fit an int, 8 * 32767^2 bytes do not fit 32 bits.
        {"square interleaved upload, edge 32767", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_SetCplxDatas1S(0, 32767, x.a.data()); }},
        {"square split upload, edge 32767", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_SetCplxDatas2S(1, 32767, x.a.data(), x.b.data()); }},
        {"square interleaved download, edge 32767", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_GetCplxDatas1S(2, 32767, x.a.data()); }},
        {"square split download, edge 32767", 8, kStandardBoard, 0,
         [](Arrays& x) { return ZOBAR_GetCplxDatas2S(0, 32767, x.a.data(), x.b.data()); }},
    };
    for (const Case& c : cases) {
        Place(c);
        Arrays arrays(c.floats);
        const Arrays before = arrays;
        EXPECT_EQ(c.call(arrays), 1) << c.name;
        EXPECT_EQ(driver.CallCount(), 0u) << c.name;
        EXPECT_TRUE(arrays.a == before.a && arrays.b == before.b) << c.name;
    }
}

TEST_F(BoardExtentTest, TransfersEndingAtTheTopStillRun) {
    struct Running {
        Case c;
        std::vector<std::string> summary;
    };
    const Running cases[] = {
        {{"split upload, 1 value from 0xFFFFFFF8", 8, kData0, 0xFFFFFFF8,
          [](Arrays& x) { return ZOBAR_SetCplxDatas2(0, 1, x.a.data(), x.b.data()); }},
         {"wait idle", "write 0xFFFFFFF8 <- 0x3F800000", "write 0xFFFFFFFC <- 0x40000000"}},
        {{"real download, 2 words from 0xFFFFFFF8", 8, kData0, 0xFFFFFFF8,
          [](Arrays& x) { return ZOBAR_GetRealDatas(0, 2, x.a.data()); }},
         {"wait idle", "read block 0xFFFFFFF8 count 2"}},
        {{"interleaved download, 2 values from 0xFFFFFFF0", 8, kData1, 0xFFFFFFF0,
          [](Arrays& x) { return ZOBAR_GetCplxDatas1(1, 2, x.a.data()); }},
         {"wait idle", "read block 0xFFFFFFF0 count 4"}},
        {{"square upload, edge 1 from 0xFFFFFFF8", 8, kData2d, 0xFFFFFFF8,
          [](Arrays& x) { return ZOBAR_SetCplxDatas1S(2, 1, x.a.data()); }},
         {"wait idle", "write 0xFFFFFFF8 <- 0x3F800000", "write 0xFFFFFFFC <- 0x3F800000"}},
        // A count or edge of 0 or less spans nothing, wherever the area is.
        {{"real upload, count 0 at 0xFFFFFFFC", 8, kData0, 0xFFFFFFFC,
          [](Arrays& x) { return ZOBAR_SetRealDatas(0, 0, x.a.data()); }},
         {"wait idle", "command 18 -> 0"}},
        {{"real upload, count INT_MIN at 0xFFFFFFFC", 8, kData0, 0xFFFFFFFC,
          [](Arrays& x) { return ZOBAR_SetRealDatas(0, INT_MIN, x.a.data()); }},
         {"wait idle", "command 18 -> 0"}},
        {{"square download, edge -1 at 0xFFFFFFFC", 8, kData2d, 0xFFFFFFFC,
          [](Arrays& x) { return ZOBAR_GetCplxDatas2S(2, -1, x.a.data(), x.b.data()); }},
         {"wait idle"}},
        {{"window from 0xFFFFFFE0", 8, kWindata, 0xFFFFFFE0,
          [](Arrays& x) { return ZOBAR_SetWindow(x.a.data()); }},
         {"write block 0xFFFFFFE0 count 8", "command 14 -> 0"}},
        {{"filter from 0xFFFFFFEC", 8, kFildata, 0xFFFFFFEC,
          [](Arrays& x) { return ZOBAR_SetFilter(x.a.data()); }},
         {"wait idle", "write block 0xFFFFFFEC count 5", "command 19 -> 0"}},
        {{"cross-correlation, second block up to 2^32", 8, kData2d, 0xFFDFFE00,
          [](Arrays& x) { return ZOBAR_2D_Cross_corr(x.a.data(), x.b.data()); }},
         {"wait idle", "write block 0xFFDFFE00 count 128", "wait idle",
          "write block 0xFFFFFE00 count 128", "command 34 -> 0", "wait idle",
          "read block 0xFFDFFE00 count 128"}},
    };
    for (const Running& r : cases) {
        Place(r.c);
        Arrays arrays(r.c.floats);
        EXPECT_EQ(r.c.call(arrays), 0) << r.c.name;
        EXPECT_THAT(driver.Summary(), ElementsAreArray(r.summary)) << r.c.name;
    }
}

}  // namespace
}  // namespace zadador::testing
