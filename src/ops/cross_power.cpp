#include "ops/cross_power.h"

#include <functional>

namespace zadador::ops {
namespace {

void Conjugate(float* a, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        a[2 * k + 1] = static_cast<float>(a[2 * k + 1] * -1.0);
    }
}

// second = first * second for arrays that do not overlap.
void MultiplyApart(const float* __restrict first, float* __restrict second, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        const double ar = first[2 * k];
        const double ai = first[2 * k + 1];
        const double br = second[2 * k];
        const double bi = second[2 * k + 1];
        second[2 * k] = static_cast<float>(ar * br - ai * bi);
        second[2 * k + 1] = static_cast<float>(ar * bi + br * ai);
    }
}

// a = a * a, element by element.
void MultiplySelf(float* a, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        const double ar = a[2 * k];
        const double ai = a[2 * k + 1];
        a[2 * k] = static_cast<float>(ar * ar - ai * ai);
        a[2 * k + 1] = static_cast<float>(ar * ai + ar * ai);
    }
}

// Any other overlap: every element's four operands are read before either
// store.
void MultiplyOverlapping(const float* first, float* second, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        const double ar = first[2 * k];
        const double ai = first[2 * k + 1];
        const double br = second[2 * k];
        const double bi = second[2 * k + 1];
        second[2 * k] = static_cast<float>(ar * br - ai * bi);
        second[2 * k + 1] = static_cast<float>(ar * bi + br * ai);
    }
}

}  // namespace

void ConjugateMultiply(float* first, float* second, std::size_t m) {
    Conjugate(first, m);
    const std::less<const float*> before;
    if (first == second) {
        MultiplySelf(second, m);
    } else if (before(first + 2 * m - 1, second) || before(second + 2 * m - 1, first)) {
        MultiplyApart(first, second, m);
    } else {
        MultiplyOverlapping(first, second, m);
    }
}

}  // namespace zadador::ops
