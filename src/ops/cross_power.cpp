#include "ops/cross_power.h"

#include <functional>

#if defined(__GNUC__)
#define ZADADOR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ZADADOR_ALWAYS_INLINE inline
#endif

// On x86-64 the one-pass loops also come compiled for AVX2, taken when the
// processor has it. The arithmetic is the same (no fused multiply-add), so
// the results are the same to the bit.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZADADOR_AVX2_LOOPS 1
#endif

namespace zadador::ops {
namespace {

// The product of element k, from float operands in double precision, each
// part rounded once when stored; ai is already negated.
ZADADOR_ALWAYS_INLINE void Product(double ar, double ai, double br, double bi, float* out) {
    out[0] = static_cast<float>(ar * br - ai * bi);
    out[1] = static_cast<float>(ar * bi + br * ai);
}

ZADADOR_ALWAYS_INLINE float Negated(float im) {
    return static_cast<float>(im * -1.0);
}

// Arrays apart: each element's conjugate and product depend on that element
// alone, so one pass does both.
ZADADOR_ALWAYS_INLINE void ApartPass(float* __restrict first, float* __restrict second,
                                     std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        first[2 * k + 1] = Negated(first[2 * k + 1]);
        Product(first[2 * k], first[2 * k + 1], second[2 * k], second[2 * k + 1], &second[2 * k]);
    }
}

// One array for both operands: likewise element by element.
ZADADOR_ALWAYS_INLINE void SelfPass(float* a, std::size_t m) {
    for (std::size_t k = 0; k < m; ++k) {
        const float ai = Negated(a[2 * k + 1]);
        Product(a[2 * k], ai, a[2 * k], ai, &a[2 * k]);
    }
}

void ConjugateMultiplyApart(float* __restrict first, float* __restrict second, std::size_t m) {
    ApartPass(first, second, m);
}
void ConjugateMultiplySelf(float* a, std::size_t m) {
    SelfPass(a, m);
}

#if defined(ZADADOR_AVX2_LOOPS)
__attribute__((target("avx2"))) void ConjugateMultiplyApartAvx2(float* __restrict first,
                                                                float* __restrict second,
                                                                std::size_t m) {
    ApartPass(first, second, m);
}
__attribute__((target("avx2"))) void ConjugateMultiplySelfAvx2(float* a, std::size_t m) {
    SelfPass(a, m);
}

bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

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
    const bool apart = below(first + 2 * m - 1, second) || below(second + 2 * m - 1, first);
#if defined(ZADADOR_AVX2_LOOPS)
    if (HasAvx2() && (first == second || apart)) {
        first == second ? ConjugateMultiplySelfAvx2(first, m)
                        : ConjugateMultiplyApartAvx2(first, second, m);
        return;
    }
#endif
    if (first == second) {
        ConjugateMultiplySelf(first, m);
    } else if (apart) {
        ConjugateMultiplyApart(first, second, m);
    } else {
        ConjugateMultiplyOverlapping(first, second, m);
    }
}

}  // namespace zadador::ops
