"""The strongest single-machine peer of `zadador spectrogram`: the same
frames (512, hop 128, Hann) through scipy.fft.rfft on every core
(workers=-1), then their power in dB, saved as a float32 frames x bins .npy
like the program's --npy.

    scipy_fft_spectrogram.py SIGNAL.wav OUT.npy
"""

import sys

import numpy as np
import scipy.fft
from scipy.io import wavfile


def main():
    _, x = wavfile.read(sys.argv[1])
    x = x.astype(np.float32) / 32768.0
    n, hop = 512, 128
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[::hop]
    window = np.hanning(n + 1)[:-1].astype(np.float32)
    spectrum = scipy.fft.rfft(frames * window, axis=1, workers=-1)
    power = spectrum.real**2 + spectrum.imag**2
    db = 10.0 * np.log10(np.maximum(power, 1e-30))
    np.save(sys.argv[2], db.astype(np.float32))
    print(f"{db.shape[0]} frames, {db.shape[1]} bins")


if __name__ == "__main__":
    main()
