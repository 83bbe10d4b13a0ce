// Power and log-power spectra: N/2 + 1 bins back into data[0..N/2], and on
// request the upper half mirrored from the lower one. A null array is
// refused before any board access.
#include "ops/operations.h"
#include "ops/recipes.h"

namespace zadador::ops {
namespace {

int Power(const Recipe& recipe, float* data, int mirror) {
    if (data == nullptr) {
        return 1;
    }
    return Run(recipe, {data, data, nullptr, mirror});
}

}  // namespace

int RPower(float* data, int mirror) {
    return Power(kRPower, data, mirror);
}
int CPower(float* data, int mirror) {
    return Power(kCPower, data, mirror);
}
int RLogpower(float* data, int mirror) {
    return Power(kRLogpower, data, mirror);
}
int CLogpower(float* data, int mirror) {
    return Power(kCLogpower, data, mirror);
}

}  // namespace zadador::ops
