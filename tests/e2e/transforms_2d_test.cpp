// Two-dimensional transforms and cross-correlation through the public
// header, against double-precision references computed here.
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

using e2e::cplx;
using e2e::Library;

using e2e::Case;
using e2e::case_name;

// Natural order -> the caller's centre-swapped order.
std::vector<cplx> centre_swap(const std::vector<cplx>& natural, std::size_t n) {
    // Moves each row and column index by n/2 modulo n, so for n = 4 element (0,0) goes to (2,2)
    // and (3,1) to (1,3). As n is even, a second application restores the natural order, and the
    // tests use it in both directions.
    std::vector<cplx> out(natural.size());
    const std::size_t h = n / 2;
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            out[((r + h) % n) * n + (c + h) % n] = natural[r * n + c];
        }
    }
    return out;
}

std::vector<float> to_floats(const std::vector<cplx>& v) {
    // Real parts go to the even places and imaginary parts to the odd ones. The narrowing to float
    // loses digits, so a reference for a later call should be built from this output.
    std::vector<float> out(2 * v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[2 * i] = static_cast<float>(v[i].real());
        out[2 * i + 1] = static_cast<float>(v[i].imag());
    }
    return out;
}

// Works on n x n arrays stored by rows, so a buffer holds 2 * m() floats. The references are
// scaled and the tolerance taken for m() points, not n(), because rows and columns are both
// transformed.
class Transforms2d : public Library, public testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        Library::SetUp();
        start(GetParam().n, GetParam().mode, GetParam().variant);
    }
    std::size_t n() const { return static_cast<std::size_t>(GetParam().n); }
    std::size_t m() const { return n() * n(); }
    int mode() const { return GetParam().mode; }

    std::vector<cplx> forward(const std::vector<cplx>& x) const {
        auto out = reference::dft_2d(x, n(), -1);
        e2e::scale(out, e2e::forward_scale(mode(), m()));
        return out;
    }
    std::vector<cplx> inverse(const std::vector<cplx>& x) const {
        auto out = reference::dft_2d(x, n(), +1);
        e2e::scale(out, e2e::inverse_scale(mode(), m()));
        return out;
    }
    double tolerance() const { return e2e::tolerance(m()); }

    // second <- inverse of conj(first) * second, by either path.
    void check_cross_correlation() {
        // Two different seeds, so exchanging the operands would give a different result.
        auto first = e2e::random_floats(2 * m(), 13);
        auto second = e2e::random_floats(2 * m(), 14);
        std::vector<cplx> product(m());
        for (std::size_t i = 0; i < m(); ++i) {
            // Conjugating first and not second fixes the direction of the correlation; the other
            // way round the peak of a shifted image would appear at the negated shift.
            product[i] = std::conj(cplx(first[2 * i], first[2 * i + 1])) *
                         cplx(second[2 * i], second[2 * i + 1]);
        }
        const auto want = inverse(product);
        // Kept because the call may change first as well as second.
        const auto first_in = first;
        ASSERT_EQ(ZOBAR_2D_Cross_corr(first.data(), second.data()), 0);
        EXPECT_LE(reference::relative_error(reference::to_complex(second.data(), m()), want),
                  tolerance() + 2 * reference::kFloatU);
        // Below this size nothing is asserted about first after the call. The comparison can be
        // exact, since conjugation only flips a sign.
        if (n() >= 1024) {
            // Formed on the host: first is left conjugated.
            for (std::size_t i = 0; i < m(); ++i) {
                ASSERT_EQ(first[2 * i], first_in[2 * i]);
                ASSERT_EQ(first[2 * i + 1], -first_in[2 * i + 1]);
            }
        }
    }
};

TEST_P(Transforms2d, ComplexForwardAndInverseWithAndWithoutShift) {
    const auto x = e2e::random_floats(2 * m(), 11);
    // Computed once in natural order; the shifted pass reorders this result and does not transform
    // again.
    const auto want = forward(reference::to_complex(x.data(), m()));
    for (const int shift : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "shift " << shift);
        auto data = x;
        ASSERT_EQ(ZOBAR_2D_Cfft(data.data(), shift), 0);
        const auto expected = shift != 0 ? centre_swap(want, n()) : want;
        EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), m()), expected),
                  tolerance());

        // Inverse of the rounded spectrum, given in the caller's order.
        const auto spectrum_in = to_floats(expected);
        // Built from the floats handed to the library, so the narrowing of the spectrum does not
        // count as its error.
        const auto spectrum = reference::to_complex(spectrum_in.data(), m());
        // Undoes the swap, since two moves by n/2 add up to n; the reference inverse needs natural
        // order.
        const auto natural = shift != 0 ? centre_swap(spectrum, n()) : spectrum;
        auto back = spectrum_in;
        ASSERT_EQ(ZOBAR_2D_Ifft(back.data(), shift), 0);
        // No swap is applied here: shift describes the order of the spectrum going in, and the
        // image comes back in natural order either way.
        EXPECT_LE(
            reference::relative_error(reference::to_complex(back.data(), m()), inverse(natural)),
            tolerance());
    }
}

TEST_P(Transforms2d, RealForward) {
    auto x = e2e::random_floats(2 * m(), 12);
    // Taken from x, which each pass copies into data, so both shift settings start from the same
    // input.
    const auto want = forward(e2e::from_real(x.data(), m()));
    for (const int shift : {0, 1}) {
        auto data = x;
        ASSERT_EQ(ZOBAR_2D_Rfft(data.data(), shift), 0);
        EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), m()),
                                            shift != 0 ? centre_swap(want, n()) : want),
                  tolerance())
            << "shift " << shift;
    }
}

TEST_P(Transforms2d, CrossCorrelation) {
    check_cross_correlation();
}

INSTANTIATE_TEST_SUITE_P(Sizes, Transforms2d,
                         testing::Values(Case{2, 1, 0}, Case{4, 2, 1}, Case{16, 1, 1},
                                         Case{64, 2, 0}, Case{512, 1, 0}, Case{512, 2, 1}),
                         case_name);

// The largest square of the suite, once: forward centre-swapped, and the
// cross-correlation on its host path.
class Large2d : public Transforms2d {};

TEST_P(Large2d, ForwardShifted) {
    const auto x = e2e::random_floats(2 * m(), 15);
    auto data = x;
    ASSERT_EQ(ZOBAR_2D_Cfft(data.data(), 1), 0);
    EXPECT_LE(
        reference::relative_error(reference::to_complex(data.data(), m()),
                                  centre_swap(forward(reference::to_complex(x.data(), m())), n())),
        tolerance());
}

TEST_P(Large2d, CrossCorrelationOnTheHost) {
    check_cross_correlation();
}

// The separate fixture keeps the tests of Transforms2d from also running at this size.
INSTANTIATE_TEST_SUITE_P(Sizes, Large2d, testing::Values(Case{1024, 2, 1}), case_name);

// Both cross-correlation paths against each other: the board's (N = 512)
// and the host's (N = 1024), on inputs whose 512 x 512 corner is the same
// shifted pattern; each must match its own reference, so they agree.
TEST_F(Library, CrossCorrelationOfAShiftedPatternPeaksAtTheShift) {
    for (const int n : {512, 1024}) {
        SCOPED_TRACE(testing::Message() << "N " << n);
        // Called inside the loop because this test uses the plain fixture, which gets no size from
        // a parameter.
        start(n, 1);
        const std::size_t m = static_cast<std::size_t>(n) * n;
        // Spectrum of a random image, and of the same image moved by (3, 5).
        const auto image = e2e::random_floats(2 * m, 21);
        auto spectrum = reference::dft_2d(reference::to_complex(image.data(), m), n, -1);
        std::vector<cplx> moved(m);
        for (std::size_t r = 0; r < static_cast<std::size_t>(n); ++r) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
                // Moving an image by 3 rows and 5 columns multiplies bin (r, c) of its spectrum by
                // exp(-2 pi i (3r + 5c) / n). The factor has magnitude 1, so only the phase
                // changes.
                const double a = -2.0 * std::numbers::pi * (3.0 * r + 5.0 * c) / n;
                moved[r * n + c] = spectrum[r * n + c] * std::polar(1.0, a);
            }
        }
        auto first = to_floats(spectrum);
        auto second = to_floats(moved);
        // The conjugate product leaves |F|^2 times that phase, whose inverse has its largest value
        // where the shift points.
        ASSERT_EQ(ZOBAR_2D_Cross_corr(first.data(), second.data()), 0);
        std::size_t best = 0;
        for (std::size_t i = 1; i < m; ++i) {
            // Compares squared magnitudes, and a tie keeps the earlier index.
            if (std::norm(cplx(second[2 * i], second[2 * i + 1])) >
                std::norm(cplx(second[2 * best], second[2 * best + 1]))) {
                best = i;
            }
        }
        // Row 3, column 5 of the flat array: 1541 for n = 512 and 3077 for n = 1024.
        EXPECT_EQ(best, 3u * n + 5u);
    }
}

}  // namespace
