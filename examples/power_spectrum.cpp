// power_spectrum - the smallest complete use of the library: the power
// spectrum of a 1 kHz tone sampled at 8 kHz, computed on the board.
//
// The board program is found through the registry: the file ZADADOR_REGISTRY
// names, else the one the install wrote beside the library; its "PATH" value
// is the directory holding dsp/brelmo.out. `zadador doctor` checks it.
#include <zadador/zadador.h>

#include <cmath>
#include <cstdio>
#include <vector>

int main() {
    const int n = 256;
    const double rate = 8000.0, tone = 1000.0;

    if (const int rc = ZOBAR_Libinit(0, 0); rc != ZOBAR_INIT_READY) {
        std::fprintf(stderr, "power_spectrum: ZOBAR_Libinit returned %d: %s\n", rc,
                     ZOBAR_InitMessage(rc));
        return 1;
    }
    if (ZOBAR_Fftinit(n, 1) != 0) {
        std::fprintf(stderr, "power_spectrum: ZOBAR_Fftinit failed\n");
        return 1;
    }

    // N real samples in, bins 0..N/2 of |X[k]|^2 out, in the same array.
    std::vector<float> data(n);
    for (int i = 0; i < n; ++i) {
        data[i] = static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * tone * i / rate));
    }
    if (ZOBAR_R_Power(data.data(), 0) != 0) {
        std::fprintf(stderr, "power_spectrum: ZOBAR_R_Power failed\n");
        return 1;
    }

    int peak = 0;
    for (int k = 1; k <= n / 2; ++k) {
        if (data[k] > data[peak]) {
            peak = k;
        }
    }
    std::printf("peak bin %d (%.1f Hz), power %.6g\n", peak, peak * rate / n, data[peak]);
    return 0;
}
