// One-dimensional transforms, in place in the caller's array of 2N floats.
// No null check of their own: the upload refuses a null array after the
// area read.
#include "ops/operations.h"
#include "ops/recipes.h"

namespace zadador::ops {

int Rfft(float* data) {
    return Run(kRfft, {data, data});
}
int Cfft(float* data) {
    return Run(kCfft, {data, data});
}
int Ifft(float* data) {
    return Run(kIfft, {data, data});
}

}  // namespace zadador::ops
