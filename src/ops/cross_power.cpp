#include "ops/cross_power.h"

#include <functional>

namespace zadador::ops {
namespace {

// The product of element k, from float operands in double precision, each
// part rounded once when stored; ai is already negated.
inline void Product(double ar, double ai, double br, double bi, float* out) {
    out[0] = static_cast<float>(ar * br - ai * bi);
    out[1] = static_cast<float>(ar * bi + br * ai);
}

inline float Negated(float im) {
    return static_cast<float>(im * -1.0);
}

// Arrays apart: each element's conjugate and product depend on that element
// alone, so one pass does both.
void ConjugateMultiplyApart(float* __restrict first, float* __restrict second, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        first[2 * k + 1] = Negated(first[2 * k + 1]);
        Product(first[2 * k], first[2 * k + 1], second[2 * k], second[2 * k + 1], &second[2 * k]);
    }
}

// One array for both operands: likewise element by element.
void ConjugateMultiplySelf(float* a, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        const float ai = Negated(a[2 * k + 1]);
        Product(a[2 * k], ai, a[2 * k], ai, &a[2 * k]);
    }
}

// Arrays that partly overlap: the whole conjugation first, then every
// element's four operands read before either store.
void ConjugateMultiplyOverlapping(float* first, float* second, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        first[2 * k + 1] = Negated(first[2 * k + 1]);
    }
    for (std::size_t k = 0; k < m; ++k) {
        Product(first[2 * k], first[2 * k + 1], second[2 * k], second[2 * k + 1], &second[2 * k]);
    }
}

}  // namespace

void ConjugateMultiply(float* first, float* second, std::size_t m) {
    if (m == 0) {
        return;
    }
    const std::less<const float*> below;
    if (first == second) {
        ConjugateMultiplySelf(first, m);
    } else if (below(first + 2 * m - 1, second) || below(second + 2 * m - 1, first)) {
        ConjugateMultiplyApart(first, second, m);
    } else {
        ConjugateMultiplyOverlapping(first, second, m);
    }
}

}  // namespace zadador::ops
