#include "ops/cross_power.h"

#include <cstdint>
#include <functional>

#if defined(__GNUC__)
#define ZADADOR_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ZADADOR_ALWAYS_INLINE inline
#endif

// On x86-64 the one-pass loops also come in AVX2, taken when the processor
// has it. The arithmetic is the same (no fused multiply-add, the same
// operand order), so the results are the same to the bit, NaNs included.
#if defined(__GNUC__) && defined(__x86_64__)
#define ZADADOR_AVX2_LOOPS 1
#include <immintrin.h>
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
// Four elements a register. The operand order of every multiplication and
// addition is fixed in the instructions (x86 passes on the first operand's
// NaN when both are NaN, and the compiler may swap the operands of a
// commutative intrinsic), as the one-element loops compile in the release
// build: re = ar*br - bi*ai, im = ar*bi + br*ai.
__attribute__((target("avx2"))) inline __m256d Mul(__m256d first, __m256d second) {
    __m256d out;
    asm("vmulpd %2, %1, %0" : "=x"(out) : "x"(first), "x"(second));
    return out;
}

__attribute__((target("avx2"))) inline __m256d AddSub(__m256d first, __m256d second) {
    __m256d out;
    asm("vaddsubpd %2, %1, %0" : "=x"(out) : "x"(first), "x"(second));
    return out;
}

// Two elements (ar ai) times (br bi), ai already negated, in double.
__attribute__((target("avx2"))) inline __m256d Product2(__m256d a, __m256d b) {
    const __m256d ar = _mm256_movedup_pd(a);            // ar ar
    const __m256d ai = _mm256_permute_pd(a, 0xF);       // ai ai
    const __m256d swapped = _mm256_permute_pd(b, 0x5);  // bi br
    return AddSub(Mul(ar, b), Mul(swapped, ai));
}

// Four elements of fa (imaginary parts negated) times fb, rounded to float.
__attribute__((target("avx2"))) inline __m256 Product4(__m256 fa, __m256 fb) {
    const __m128 low = _mm256_cvtpd_ps(Product2(_mm256_cvtps_pd(_mm256_castps256_ps128(fa)),
                                                _mm256_cvtps_pd(_mm256_castps256_ps128(fb))));
    const __m128 high = _mm256_cvtpd_ps(Product2(_mm256_cvtps_pd(_mm256_extractf128_ps(fa, 1)),
                                                 _mm256_cvtps_pd(_mm256_extractf128_ps(fb, 1))));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// The imaginary parts times -1 as the one-element loops compute them: the
// sign flipped and a signalling NaN quieted (the float goes through
// double), the real parts untouched.
__attribute__((target("avx2"))) inline __m256 Conjugate4(__m256 v) {
    const __m256 imaginary = _mm256_castsi256_ps(_mm256_set1_epi64x(std::int64_t{1} << 63));
    const __m256 quiet = _mm256_castsi256_ps(_mm256_set1_epi64x(std::int64_t{0x00400000} << 32));
    const __m256 nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
    return _mm256_or_ps(_mm256_xor_ps(v, imaginary), _mm256_and_ps(nan, quiet));
}

__attribute__((target("avx2"))) void ConjugateMultiplyApartAvx2(float* __restrict first,
                                                                float* __restrict second,
                                                                std::size_t m) {
    std::size_t k = 0;
    for (; k + 4 <= m; k += 4) {
        const __m256 fa = Conjugate4(_mm256_loadu_ps(first + 2 * k));
        const __m256 fb = _mm256_loadu_ps(second + 2 * k);
        _mm256_storeu_ps(first + 2 * k, fa);
        _mm256_storeu_ps(second + 2 * k, Product4(fa, fb));
    }
    ApartPass(first + 2 * k, second + 2 * k, m - k);
}

// The same array for both operands keeps the compiled loop.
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
