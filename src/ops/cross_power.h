// The host's share of the cross-correlation of large squares.
#pragma once

#include <cstddef>

namespace zadador::ops {

// For m interleaved complex elements: first becomes conj(first), every
// imaginary part multiplied by -1.0 (so +0.0 becomes -0.0), over all m
// elements; then second[k] = first[k] * second[k] element by element, each
// part formed in double precision from the float operands and rounded once
// when stored. first and second may be the same array.
void ConjugateMultiply(float* first, float* second, std::size_t m);

}  // namespace zadador::ops
