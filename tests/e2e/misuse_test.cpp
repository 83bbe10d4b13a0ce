// Every export called with the hostile arguments of its kind (null pointers;
// counts and edges of 0, -1, INT_MIN, INT_MAX and 2^30; areas -1, 3 and
// INT_MAX; sizes that are not a power of two or that the board cannot hold;
// modes other than 1 and 2; other ints at their extremes; floats that are
// not finite), each in three states: before ZOBAR_Libinit, before
// ZOBAR_Fftinit, and ready with N = 8.
//
// It runs on the emulated board rather than the recording driver because
// that board has real, bounded memory and a real board program: a transfer
// that slipped past the library's checks would move real words, and what the
// board answers (an unknown command, a size it cannot place) is its own.
//
// Each row states the call's result in each state and how much of each
// caller array a successful call may write. Every caller array lies between
// guard zones and is sized to match the count wherever the count passes
// every check (a shorter array would be the caller's own error); no byte
// outside the part a row names may change, and nothing at all when the call
// fails.
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

using e2e::Library;

constexpr int kN = 8;  // the size of the ready state
constexpr int kBins = kN / 2 + 1;
constexpr int kM = kN * kN;
constexpr int kHuge = 1 << 30;
constexpr float kInf = std::numeric_limits<float>::infinity();

enum State { kBeforeLibinit, kBeforeFftinit, kReady, kStateCount };
const char* const kStateNames[kStateCount] = {"before ZOBAR_Libinit", "before ZOBAR_Fftinit",
                                              "ready"};

// A caller array of floats; a call that returns 0 may change its first
// writable floats, and nothing else.
struct Array {
    int floats;
    int writable;
};
constexpr Array In(int floats) {
    return {floats, 0};
}
constexpr Array Out(int floats, int writable) {
    return {floats, writable};
}
constexpr Array Out(int floats) {
    return {floats, floats};
}

struct Row {
    const char* call;
    int (*run)(float* const* a);  // a[0], a[1]: the row's arrays, in order
    std::vector<Array> arrays;
    int expected[kStateCount];
};

// The call as written in the row is also its name.
#define CALL(expression) #expression, []([[maybe_unused]] float* const* a) { return expression; }

// One caller array between two guard zones; every float of it starts as a
// pattern of its own, so that a stray write shows wherever it lands.
class GuardedArray {
  public:
    static constexpr std::size_t kGuard = 16;

    explicit GuardedArray(Array shape)
        : shape_(shape), floats_(2 * kGuard + static_cast<std::size_t>(shape.floats)) {
        for (std::size_t i = 0; i < floats_.size(); ++i) {
            const bool guard = i < kGuard || i >= kGuard + static_cast<std::size_t>(shape.floats);
            if (guard) {
                const std::uint32_t bits = 0xFADE0000u | static_cast<std::uint32_t>(i);
                std::memcpy(&floats_[i], &bits, sizeof bits);
            } else {
                floats_[i] = 0.25f * static_cast<float>(i % 16) - 1.0f;
            }
        }
        before_ = floats_;
    }

    float* data() { return floats_.data() + kGuard; }

    // The first float, counted from data()[0], that changed outside the part
    // a call may write (the first writable floats when it succeeded, none
    // when it failed); empty when there is none.
    std::string Stray(bool succeeded) const {
        const std::size_t open = succeeded ? static_cast<std::size_t>(shape_.writable) : 0;
        for (std::size_t i = 0; i < floats_.size(); ++i) {
            const bool writable = i >= kGuard && i < kGuard + open;
            if (!writable && std::memcmp(&floats_[i], &before_[i], sizeof(float)) != 0) {
                return std::to_string(static_cast<long>(i) - static_cast<long>(kGuard));
            }
        }
        return "";
    }

  private:
    Array shape_;
    std::vector<float> floats_;
    std::vector<float> before_;
};

class Misuse : public Library {
  protected:
    static void Enter(State state) {
        ASSERT_EQ(ZOBAR_Libinit(99, 0), 4);  // leaves nothing ready
        if (state >= kBeforeFftinit) {
            ASSERT_EQ(ZOBAR_Libinit(0, 0), 0);
        }
        if (state == kReady) {
            ASSERT_EQ(ZOBAR_Fftinit(kN, 1), 0);
        }
    }
};

TEST_F(Misuse, EveryExportWithHostileArgumentsInEveryState) {
    // Results before ZOBAR_Libinit, before ZOBAR_Fftinit, when ready.
    // clang-format off
    const Row rows[] = {
        // Start-up: a board outside 0..15 is cause 4; any variant other
        // than 0 names the second board program.
        {CALL(ZOBAR_Libinit(-1, 0)),                   {}, {4, 4, 4}},
        {CALL(ZOBAR_Libinit(16, 0)),                   {}, {4, 4, 4}},
        {CALL(ZOBAR_Libinit(INT_MIN, 0)),              {}, {4, 4, 4}},
        {CALL(ZOBAR_Libinit(INT_MAX, 0)),              {}, {4, 4, 4}},
        {CALL(ZOBAR_Libinit(0, -1)),                   {}, {0, 0, 0}},
        {CALL(ZOBAR_Libinit(0, INT_MIN)),              {}, {0, 0, 0}},
        {CALL(ZOBAR_Libinit(0, INT_MAX)),              {}, {0, 0, 0}},
        // Sizes that are no power of two of at least 2, powers of two the
        // board cannot place in its memory, and modes other than 1 and 2.
        {CALL(ZOBAR_Fftinit(0, 1)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(1, 1)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(3, 1)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(6, 2)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(1000, 1)),                 {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(-1, 1)),                   {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(-8, 1)),                   {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(INT_MIN, 1)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(INT_MAX, 1)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(1 << 26, 1)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(kHuge, 1)),                {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(8, 0)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(8, 3)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(8, -1)),                   {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(8, INT_MIN)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_Fftinit(8, INT_MAX)),              {}, {1, 1, 1}},
        // Codes the board program does not know: its result word, 4.
        {CALL(ZOBAR_Command(0)),                       {}, {1, 4, 4}},
        {CALL(ZOBAR_Command(2)),                       {}, {1, 4, 4}},
        {CALL(ZOBAR_Command(35)),                      {}, {1, 4, 4}},
        {CALL(ZOBAR_Command(-1)),                      {}, {1, 4, 4}},
        {CALL(ZOBAR_Command(INT_MIN)),                 {}, {1, 4, 4}},
        {CALL(ZOBAR_Command(INT_MAX)),                 {}, {1, 4, 4}},
        // Scalars: any 32 bits go up; a null destination is refused.
        {CALL(ZOBAR_SetScalar(std::numeric_limits<float>::quiet_NaN())), {}, {1, 0, 0}},
        {CALL(ZOBAR_SetScalar(kInf)),                  {}, {1, 0, 0}},
        {CALL(ZOBAR_SetScalar(-kInf)),                 {}, {1, 0, 0}},
        {CALL(ZOBAR_SetScalar(FLT_MAX)),               {}, {1, 0, 0}},
        {CALL(ZOBAR_SetScalar(std::numeric_limits<float>::denorm_min())), {}, {1, 0, 0}},
        {CALL(ZOBAR_GetScalar(nullptr)),               {}, {1, 1, 1}},
        {CALL(ZOBAR_GetScalar(a[0])),                  {Out(1)}, {1, 0, 0}},

        // Real upload: value k to the real word of element k. A count of 0
        // or less moves nothing and still tells the board of real data.
        {CALL(ZOBAR_SetRealDatas(0, 4, nullptr)),      {}, {1, 1, 1}},
        {CALL(ZOBAR_SetRealDatas(-1, 4, a[0])),        {In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetRealDatas(3, 4, a[0])),         {In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetRealDatas(INT_MAX, 4, a[0])),   {In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetRealDatas(0, 0, a[0])),         {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetRealDatas(0, -1, a[0])),        {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetRealDatas(0, INT_MIN, a[0])),   {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetRealDatas(0, INT_MAX, a[0])),   {In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetRealDatas(0, kHuge, a[0])),     {In(4)}, {1, 1, 1}},
        // Real download: count words packed from the area's start. The
        // driver refuses a block of 0 words or less, and that result is not
        // looked at.
        {CALL(ZOBAR_GetRealDatas(0, 4, nullptr)),      {}, {1, 1, 1}},
        {CALL(ZOBAR_GetRealDatas(-1, 4, a[0])),        {Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetRealDatas(3, 4, a[0])),         {Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetRealDatas(INT_MAX, 4, a[0])),   {Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetRealDatas(1, 4, a[0])),         {Out(4)}, {1, 1, 0}},
        {CALL(ZOBAR_GetRealDatas(0, 0, a[0])),         {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetRealDatas(0, -1, a[0])),        {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetRealDatas(0, INT_MIN, a[0])),   {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetRealDatas(0, INT_MAX, a[0])),   {Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetRealDatas(0, kHuge, a[0])),     {Out(4)}, {1, 1, 1}},
        // Interleaved transfers: 2 * count words in one block; INT_MIN
        // doubled does not fit the driver's word count.
        {CALL(ZOBAR_SetCplxDatas1(0, 4, nullptr)),     {}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1(-1, 4, a[0])),       {In(8)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1(3, 4, a[0])),        {In(8)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1(INT_MAX, 4, a[0])),  {In(8)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1(0, 0, a[0])),        {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas1(0, -1, a[0])),       {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas1(0, INT_MIN, a[0])),  {In(8)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1(0, INT_MAX, a[0])),  {In(8)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1(0, kHuge, a[0])),    {In(8)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1(0, 4, nullptr)),     {}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1(-1, 4, a[0])),       {Out(8)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1(3, 4, a[0])),        {Out(8)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1(INT_MAX, 4, a[0])),  {Out(8)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1(0, 4, a[0])),        {Out(8)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas1(0, 0, a[0])),        {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas1(0, -1, a[0])),       {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas1(0, INT_MIN, a[0])),  {Out(8)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1(0, INT_MAX, a[0])),  {Out(8)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1(0, kHuge, a[0])),    {Out(8)}, {1, 1, 1}},
        // Split transfers: two words per element, one at a time.
        {CALL(ZOBAR_SetCplxDatas2(0, 4, nullptr, a[0])), {In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2(0, 4, a[0], nullptr)), {In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2(-1, 4, a[0], a[1])), {In(4), In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2(3, 4, a[0], a[1])),  {In(4), In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2(INT_MAX, 4, a[0], a[1])), {In(4), In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2(0, 0, a[0], a[1])),  {In(0), In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas2(0, -1, a[0], a[1])), {In(0), In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas2(0, INT_MIN, a[0], a[1])), {In(0), In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas2(0, INT_MAX, a[0], a[1])), {In(4), In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2(0, kHuge, a[0], a[1])), {In(4), In(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2(0, 4, nullptr, a[0])), {Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2(0, 4, a[0], nullptr)), {Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2(-1, 4, a[0], a[1])), {Out(4), Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2(3, 4, a[0], a[1])),  {Out(4), Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2(INT_MAX, 4, a[0], a[1])), {Out(4), Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2(1, 4, a[0], a[1])),  {Out(4), Out(4)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2(0, 0, a[0], a[1])),  {Out(0), Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2(0, -1, a[0], a[1])), {Out(0), Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2(0, INT_MIN, a[0], a[1])), {Out(0), Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2(0, INT_MAX, a[0], a[1])), {Out(4), Out(4)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2(0, kHuge, a[0], a[1])), {Out(4), Out(4)}, {1, 1, 1}},

        // Centre-swapped squares of edge x edge elements. An edge of 0 or
        // less moves nothing; 32767 fits the word count but not the board's
        // 32-bit addresses.
        {CALL(ZOBAR_SetCplxDatas1S(2, 4, nullptr)),    {}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1S(-1, 4, a[0])),      {In(32)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1S(3, 4, a[0])),       {In(32)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1S(INT_MAX, 4, a[0])), {In(32)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1S(2, 0, a[0])),       {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas1S(2, -1, a[0])),      {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas1S(2, INT_MIN, a[0])), {In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas1S(2, INT_MAX, a[0])), {In(32)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1S(2, kHuge, a[0])),   {In(32)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas1S(2, 32767, a[0])),   {In(32)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(2, 4, nullptr, a[0])), {In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(2, 4, a[0], nullptr)), {In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(-1, 4, a[0], a[1])), {In(16), In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(3, 4, a[0], a[1])), {In(16), In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(INT_MAX, 4, a[0], a[1])), {In(16), In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(2, 0, a[0], a[1])), {In(0), In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas2S(2, -1, a[0], a[1])), {In(0), In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas2S(2, INT_MIN, a[0], a[1])), {In(0), In(0)}, {1, 1, 0}},
        {CALL(ZOBAR_SetCplxDatas2S(2, INT_MAX, a[0], a[1])), {In(16), In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(2, kHuge, a[0], a[1])), {In(16), In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_SetCplxDatas2S(2, 32767, a[0], a[1])), {In(16), In(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1S(2, 4, nullptr)),    {}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1S(-1, 4, a[0])),      {Out(32)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1S(3, 4, a[0])),       {Out(32)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1S(INT_MAX, 4, a[0])), {Out(32)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1S(2, 4, a[0])),       {Out(32)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas1S(2, 0, a[0])),       {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas1S(2, -1, a[0])),      {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas1S(2, INT_MIN, a[0])), {Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas1S(2, INT_MAX, a[0])), {Out(32)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1S(2, kHuge, a[0])),   {Out(32)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas1S(2, 32767, a[0])),   {Out(32)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(2, 4, nullptr, a[0])), {Out(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(2, 4, a[0], nullptr)), {Out(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(-1, 4, a[0], a[1])), {Out(16), Out(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(3, 4, a[0], a[1])), {Out(16), Out(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(INT_MAX, 4, a[0], a[1])), {Out(16), Out(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(2, 4, a[0], a[1])), {Out(16), Out(16)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2S(2, 0, a[0], a[1])), {Out(0), Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2S(2, -1, a[0], a[1])), {Out(0), Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2S(2, INT_MIN, a[0], a[1])), {Out(0), Out(0)}, {1, 1, 0}},
        {CALL(ZOBAR_GetCplxDatas2S(2, INT_MAX, a[0], a[1])), {Out(16), Out(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(2, kHuge, a[0], a[1])), {Out(16), Out(16)}, {1, 1, 1}},
        {CALL(ZOBAR_GetCplxDatas2S(2, 32767, a[0], a[1])), {Out(16), Out(16)}, {1, 1, 1}},

        // Tables of N and N/2 + 1 values; taking the window out of use
        // needs no size.
        {CALL(ZOBAR_SetFilter(nullptr)),               {}, {1, 1, 1}},
        {CALL(ZOBAR_SetFilter(a[0])),                  {In(kBins)}, {1, 1, 0}},
        {CALL(ZOBAR_SetWindow(nullptr)),               {}, {1, 1, 1}},
        {CALL(ZOBAR_SetWindow(a[0])),                  {In(kN)}, {1, 1, 0}},
        {CALL(ZOBAR_EjectWindow()),                    {}, {1, 0, 0}},

        // One-dimensional transforms in place in 2N floats.
        {CALL(ZOBAR_Rfft(nullptr)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Rfft(a[0])),                       {Out(2 * kN)}, {1, 1, 0}},
        {CALL(ZOBAR_Cfft(nullptr)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Cfft(a[0])),                       {Out(2 * kN)}, {1, 1, 0}},
        {CALL(ZOBAR_Ifft(nullptr)),                    {}, {1, 1, 1}},
        {CALL(ZOBAR_Ifft(a[0])),                       {Out(2 * kN)}, {1, 1, 0}},
        // Power spectra: N/2 + 1 bins, N values with any non-zero mirror.
        {CALL(ZOBAR_R_Power(nullptr, 0)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_R_Power(a[0], 0)),                 {Out(kN, kBins)}, {1, 1, 0}},
        {CALL(ZOBAR_R_Power(a[0], -1)),                {Out(kN)}, {1, 1, 0}},
        {CALL(ZOBAR_R_Power(a[0], INT_MIN)),           {Out(kN)}, {1, 1, 0}},
        {CALL(ZOBAR_R_Power(a[0], INT_MAX)),           {Out(kN)}, {1, 1, 0}},
        {CALL(ZOBAR_C_Power(nullptr, 1)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_C_Power(a[0], 0)),                 {Out(2 * kN, kBins)}, {1, 1, 0}},
        {CALL(ZOBAR_C_Power(a[0], INT_MIN)),           {Out(2 * kN, kN)}, {1, 1, 0}},
        {CALL(ZOBAR_R_Logpower(nullptr, -1)),          {}, {1, 1, 1}},
        {CALL(ZOBAR_R_Logpower(a[0], INT_MAX)),        {Out(kN)}, {1, 1, 0}},
        {CALL(ZOBAR_C_Logpower(nullptr, INT_MIN)),     {}, {1, 1, 1}},
        {CALL(ZOBAR_C_Logpower(a[0], -1)),             {Out(2 * kN, kN)}, {1, 1, 0}},
        // Band measures: N/2 + 1 or N + 2 complex values in, one float out.
        // A null result still runs ZOBAR_POverAll and returns 0; any bounds
        // are clamped to the bins by the board.
        {CALL(ZOBAR_OverAll(nullptr, a[0])),           {Out(1)}, {1, 1, 1}},
        {CALL(ZOBAR_OverAll(a[0], nullptr)),           {In(2 * kBins)}, {1, 1, 1}},
        {CALL(ZOBAR_OverAll(a[0], a[1])),              {In(2 * kBins), Out(1)}, {1, 1, 0}},
        {CALL(ZOBAR_PeakScan(nullptr, a[0])),          {Out(1)}, {1, 1, 1}},
        {CALL(ZOBAR_PeakScan(a[0], nullptr)),          {In(2 * kN + 4)}, {1, 1, 1}},
        {CALL(ZOBAR_PeakScan(a[0], a[1])),             {In(2 * kN + 4), Out(1)}, {1, 1, 0}},
        {CALL(ZOBAR_POverAll(nullptr, a[0], 1, 2)),    {Out(1)}, {1, 1, 1}},
        {CALL(ZOBAR_POverAll(a[0], nullptr, 1, 2)),    {In(2 * kBins)}, {1, 1, 0}},
        {CALL(ZOBAR_POverAll(a[0], a[1], INT_MIN, INT_MAX)), {In(2 * kBins), Out(1)}, {1, 1, 0}},
        {CALL(ZOBAR_POverAll(a[0], a[1], INT_MAX, INT_MIN)), {In(2 * kBins), Out(1)}, {1, 1, 0}},
        {CALL(ZOBAR_POverAll(a[0], a[1], -1, kHuge)),  {In(2 * kBins), Out(1)}, {1, 1, 0}},
        {CALL(ZOBAR_POverAll(a[0], a[1], kHuge, -1)),  {In(2 * kBins), Out(1)}, {1, 1, 0}},
        {CALL(ZOBAR_POverAll(a[0], a[1], 0, 0)),       {In(2 * kBins), Out(1)}, {1, 1, 0}},

        // Two-dimensional work on N x N values in 2M floats; any non-zero
        // shift centre-swaps.
        {CALL(ZOBAR_2D_Rfft(nullptr, 0)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_2D_Rfft(a[0], -1)),                {Out(2 * kM)}, {1, 1, 0}},
        {CALL(ZOBAR_2D_Cfft(nullptr, 1)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_2D_Cfft(a[0], INT_MIN)),           {Out(2 * kM)}, {1, 1, 0}},
        {CALL(ZOBAR_2D_Ifft(nullptr, 0)),              {}, {1, 1, 1}},
        {CALL(ZOBAR_2D_Ifft(a[0], INT_MAX)),           {Out(2 * kM)}, {1, 1, 0}},
        {CALL(ZOBAR_2D_Cross_corr(nullptr, a[0])),     {Out(2 * kM)}, {1, 1, 1}},
        {CALL(ZOBAR_2D_Cross_corr(a[0], nullptr)),     {In(2 * kM)}, {1, 1, 1}},
        {CALL(ZOBAR_2D_Cross_corr(a[0], a[1])),        {In(2 * kM), Out(2 * kM)}, {1, 1, 0}},
        {CALL(ZOBAR_2D_Cross_corr(a[0], a[0])),        {Out(2 * kM)}, {1, 1, 0}},

        // The vestigial function takes no part in the library's work.
        {CALL(voDUZADAZ()),                            {}, {42, 42, 42}},
    };
    // clang-format on
    for (const Row& row : rows) {
        for (int s = 0; s < kStateCount; ++s) {
            const State state = static_cast<State>(s);
            Enter(state);
            std::vector<GuardedArray> arrays(row.arrays.begin(), row.arrays.end());
            float* pointers[2] = {nullptr, nullptr};
            for (std::size_t i = 0; i < arrays.size() && i < 2; ++i) {
                pointers[i] = arrays[i].data();
            }
            const auto calls = vizi_emu_call_count();
            const int result = row.run(pointers);
            EXPECT_EQ(result, row.expected[s]) << row.call << ", " << kStateNames[s];
            for (std::size_t i = 0; i < arrays.size(); ++i) {
                EXPECT_EQ(arrays[i].Stray(result == 0), "")
                    << row.call << ", " << kStateNames[s] << ": a[" << i
                    << "] changed at that float";
            }
            if (state == kBeforeLibinit && result == 1) {
                EXPECT_EQ(vizi_emu_call_count(), calls) << row.call << ": a driver call";
            }
        }
    }
}

}  // namespace
