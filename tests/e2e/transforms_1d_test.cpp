// One-dimensional transforms and power spectra through the public header,
// against double-precision references computed here.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

using e2e::cplx;
using e2e::Library;

using e2e::Case;
using e2e::case_name;

// Compares the library's one-dimensional results with references computed in double precision. One
// fixture starts the library for a size, scaling mode and program variant, feeds it generated
// floats in place, and builds the expected spectrum by windowing, transforming and scaling a copy
// of the same input. The other fixture runs no transform: it hands over half spectra directly and
// checks band energies and the refined peak against closed formulas. A window or filter, once set,
// stays in force for the later calls of a test, so the plain cases have to run before the filtered
// ones.
const Case kCases[] = {{2, 1, 0},    {4, 2, 1},    {8, 1, 1},     {64, 2, 0},
                       {1024, 1, 1}, {4096, 2, 0}, {65536, 1, 0}, {65536, 2, 1}};

class Transforms1d : public Library, public testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        Library::SetUp();
        start(GetParam().n, GetParam().mode, GetParam().variant);
    }
    std::size_t n() const { return static_cast<std::size_t>(GetParam().n); }
    int mode() const { return GetParam().mode; }

    // A Hann-like window with an offset so no value is 0.
    std::vector<float> window() const {
        // The values run from 0.2 at i = 0 up to 1.0 at i = n/2; for n = 2 the window is {0.2,
        // 1.0}. Since the weights differ, a transform that ignored the window would miss the
        // reference.
        std::vector<float> w(n());
        for (std::size_t i = 0; i < n(); ++i) {
            w[i] = 0.6f - 0.4f * std::cos(6.2831853f * static_cast<float>(i) / n());
        }
        return w;
    }

    // Takes x by value so the windowing changes a copy and the caller's input stays usable. A null
    // w means no window; otherwise w must hold n values.
    std::vector<cplx> forward(std::vector<cplx> x, const std::vector<float>* w = nullptr) const {
        if (w != nullptr) {
            for (std::size_t i = 0; i < n(); ++i) {
                x[i] *= (*w)[i];
            }
        }
        // Up to 256 points this is the direct long double sum, above that the double FFT, so the
        // cases from 1024 up rest on the FFT.
        auto out = reference::dft(std::move(x), -1);
        e2e::scale(out, e2e::forward_scale(mode(), n()));
        return out;
    }
};

TEST_P(Transforms1d, ComplexForwardThenInverse) {
    const auto x = e2e::random_floats(2 * n(), 1);
    auto data = x;
    // The call overwrites data with its result, which is why x is kept unchanged for the
    // reference.
    ASSERT_EQ(ZOBAR_Cfft(data.data()), 0);
    const auto want = forward(reference::to_complex(x.data(), n()));
    EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), n()), want),
              e2e::tolerance(n()));
    auto spectrum = want;  // the reference spectrum, rounded to float
    std::vector<float> in(2 * n());
    for (std::size_t i = 0; i < n(); ++i) {
        in[2 * i] = static_cast<float>(spectrum[i].real());
        in[2 * i + 1] = static_cast<float>(spectrum[i].imag());
    }
    // The inverse reference starts from the rounded floats the library will see, not from the
    // double spectrum, so rounding the input does not count as a library error. It must be taken
    // before the call overwrites in.
    const auto in_c = reference::to_complex(in.data(), n());
    auto inv = reference::dft(in_c, +1);
    e2e::scale(inv, e2e::inverse_scale(mode(), n()));
    ASSERT_EQ(ZOBAR_Ifft(in.data()), 0);
    EXPECT_LE(reference::relative_error(reference::to_complex(in.data(), n()), inv),
              e2e::tolerance(n()));
}

TEST_P(Transforms1d, RealForward) {
    auto data = e2e::random_floats(2 * n(), 2);
    // The reference is formed before the call, because data then holds the spectrum. All n bins
    // are compared, not just the lower half.
    const auto want = forward(e2e::from_real(data.data(), n()));
    ASSERT_EQ(ZOBAR_Rfft(data.data()), 0);
    EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), n()), want),
              e2e::tolerance(n()));
}

TEST_P(Transforms1d, WindowAppliesToForwardTransformsUntilEjected) {
    const auto w = window();
    // Set once and expected to act on both the complex and the real transform that follow, without
    // being set again.
    ASSERT_EQ(ZOBAR_SetWindow(w.data()), 0);
    const auto x = e2e::random_floats(2 * n(), 3);
    auto data = x;
    ASSERT_EQ(ZOBAR_Cfft(data.data()), 0);
    EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), n()),
                                        forward(reference::to_complex(x.data(), n()), &w)),
              e2e::tolerance(n()));
    data = x;
    ASSERT_EQ(ZOBAR_Rfft(data.data()), 0);
    EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), n()),
                                        forward(e2e::from_real(x.data(), n()), &w)),
              e2e::tolerance(n()));
    // After this the same input must give the plain spectrum again; a window left in force would
    // show up as a large relative error.
    ASSERT_EQ(ZOBAR_EjectWindow(), 0);
    data = x;
    ASSERT_EQ(ZOBAR_Cfft(data.data()), 0);
    EXPECT_LE(reference::relative_error(reference::to_complex(data.data(), n()),
                                        forward(reference::to_complex(x.data(), n()))),
              e2e::tolerance(n()));
}

// Power spectra: bins 0..N/2, times the filter, optionally in dB and
// mirrored.
TEST_P(Transforms1d, PowerSpectra) {
    std::vector<float> filter(n() / 2 + 1);
    for (std::size_t k = 0; k < filter.size(); ++k) {
        // The gains cycle through 0.25, 0.5 up to 1.75 with period 7, so a gain applied to the
        // wrong bin is seen.
        filter[k] = 0.25f + static_cast<float>(k % 7) / 4.0f;
    }
    const auto x = e2e::random_floats(2 * n(), 4);
    // The filter is not taken out again in this test, so the unfiltered pass has to come first.
    for (const bool filtered : {false, true}) {
        if (filtered) {
            ASSERT_EQ(ZOBAR_SetFilter(filter.data()), 0);
        }
        for (const bool complex_input : {false, true}) {
            const auto spectrum = forward(complex_input ? reference::to_complex(x.data(), n())
                                                        : e2e::from_real(x.data(), n()));
            // Summed over all n bins, because the tolerance is relative to the norm of the whole
            // spectrum and not to a single bin.
            double energy = 0;
            for (const auto& v : spectrum) {
                energy += std::norm(v);
            }
            // Per-bin error of |X|^2 from an error vector of norm <= e.
            const double e = e2e::tolerance(n()) * std::sqrt(energy);
            for (const bool log : {false, true}) {
                for (const int mirror : {0, 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << "filtered=" << filtered << " complex=" << complex_input
                                 << " log=" << log << " mirror=" << mirror);
                    auto data = x;
                    const auto op = complex_input ? (log ? ZOBAR_C_Logpower : ZOBAR_C_Power)
                                                  : (log ? ZOBAR_R_Logpower : ZOBAR_R_Power);
                    ASSERT_EQ(op(data.data(), mirror), 0);
                    for (std::size_t k = 0; k <= n() / 2; ++k) {
                        const double f = filtered ? filter[k] : 1.0;
                        const double want = std::norm(spectrum[k]) * f;
                        // From |X + d|^2 - |X|^2 <= 2|X||d| + |d|^2 with |d| <= e. For |X| = 3 and
                        // e = 0.01 that is 0.0601, times the gain. The last terms allow for float
                        // rounding of the power and keep the bound above 0 for an empty bin.
                        const double bound =
                            (2 * std::abs(spectrum[k]) * e + e * e) * f + 4e-7 * want + 1e-30;
                        // Decibels are turned back into power, 20 dB into 100, so both forms are
                        // held to one bound.
                        const double got = log ? std::pow(10.0, data[k] / 10.0) : data[k];
                        // A small error in dB becomes a relative error of about 0.23 times its
                        // size. Near 100 dB float rounding is up to 3.8e-6 dB, so about 9e-7 of
                        // the power.
                        const double log_rounding = log ? 2e-6 * want : 0.0;
                        ASSERT_NEAR(got, want, bound + log_rounding) << "bin " << k;
                    }
                    if (mirror != 0) {
                        // Bins 0 and n/2 have no partner. For n = 8 the pairs are 7 and 1, 6 and
                        // 2, 5 and 3; for n = 2 there are none.
                        for (std::size_t k = 1; k < n() / 2; ++k) {
                            ASSERT_EQ(data[n() - k], data[k]) << "mirrored bin " << k;
                        }
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Transforms1d, testing::ValuesIn(kCases), case_name);

// ---- band measures and peak scan (spectra given directly) --------------

class BandMeasures : public Library, public testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        Library::SetUp();
        start(GetParam().n, GetParam().mode, GetParam().variant);
    }
    std::size_t n() const { return static_cast<std::size_t>(GetParam().n); }
};

TEST_P(BandMeasures, OverallAndPartialOverall) {
    const auto spectrum = e2e::random_floats(n() + 2, 5);
    // Square root of the gained power over a band clipped to 0..n/2. A band that is empty after
    // clipping gives 0.
    auto energy = [&](long from, long to, const std::vector<float>* f) {
        double sum = 0;
        for (long k = std::max(from, 0L); k <= std::min(to, static_cast<long>(n() / 2)); ++k) {
            const double re = spectrum[2 * k], im = spectrum[2 * k + 1];
            sum += (re * re + im * im) * (f != nullptr ? (*f)[k] : 1.0);
        }
        return std::sqrt(sum);
    };
    std::vector<float> filter(n() / 2 + 1);
    for (std::size_t k = 0; k < filter.size(); ++k) {
        filter[k] = 1.0f + static_cast<float>(k % 3);
    }
    const long half = static_cast<long>(n() / 2);
    // Covers the full range, one bin, a start below 0, an end past the last bin and a reversed
    // band. For n = 65536 the start is 32768, so the band ending at 1000 is empty too.
    const struct {
        int from, to;
    } bands[] = {{0, static_cast<int>(half)},
                 {1, 1},
                 {-5, 1},
                 {static_cast<int>(half), 1000},
                 {static_cast<int>(half), 0}};
    for (const bool filtered : {false, true}) {
        if (filtered) {
            ASSERT_EQ(ZOBAR_SetFilter(filter.data()), 0);
        }
        const auto* f = filtered ? &filter : nullptr;
        // Preset to a value no energy can have, so a call that leaves the result unwritten fails.
        float result = -1;
        ASSERT_EQ(ZOBAR_OverAll(spectrum.data(), &result), 0);
        EXPECT_NEAR(result, energy(0, half, f), 1e-6 * (1 + energy(0, half, f)));
        for (const auto& b : bands) {
            result = -1;
            ASSERT_EQ(ZOBAR_POverAll(spectrum.data(), &result, b.from, b.to), 0);
            const double want = energy(b.from, b.to, f);
            EXPECT_NEAR(result, want, 1e-6 * (1 + want)) << b.from << ".." << b.to;
        }
        // A null result pointer is accepted and reported as success.
        EXPECT_EQ(ZOBAR_POverAll(spectrum.data(), nullptr, 0, 1), 0);
    }
}

TEST_P(BandMeasures, PeakScanFindsTheRefinedPeak) {
    // A Gaussian |X| has a log power that is exactly a parabola, so the
    // refined peak is the Gaussian's own centre, between bins.
    const double half = static_cast<double>(n() / 2);
    // For n = 16 the centre is 8 * 0.6 + 0.3 = 5.1. For n = 2 it is the edge bin 1, where there is
    // no upper neighbour to refine with.
    const double peak = n() >= 8 ? half * 0.6 + 0.3 : 1.0;
    std::vector<float> spectrum(2 * n() + 4, 0.0f);
    for (std::size_t k = 0; k <= n() / 2; ++k) {
        const double mag = std::exp(-(k - peak) * (k - peak) / 4.0);
        // Since 0.6^2 + 0.8^2 = 1 the bin's magnitude is exactly mag, while a scan that looked at
        // one part only would see a wrong power.
        spectrum[2 * k] = static_cast<float>(mag * 0.6);
        spectrum[2 * k + 1] = static_cast<float>(-mag * 0.8);
    }
    float result = -1;
    ASSERT_EQ(ZOBAR_PeakScan(spectrum.data(), &result), 0);
    EXPECT_NEAR(result, peak, 1e-3) << "bins, of " << n() / 2;
}

INSTANTIATE_TEST_SUITE_P(Sizes, BandMeasures,
                         testing::Values(Case{2, 1, 0}, Case{16, 2, 1}, Case{1024, 1, 0},
                                         Case{65536, 2, 0}),
                         case_name);

}  // namespace
