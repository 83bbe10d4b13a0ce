"""The peer of `zadador spectrogram`: log power of every frame of a WAV
file, frame 512, hop 128, Hann window, as scipy users compute it, saved as a
float32 frames x bins .npy like the program's --npy.

    scipy_spectrogram.py SIGNAL.wav OUT.npy
"""

import sys

import numpy as np
from scipy import signal
from scipy.io import wavfile


def main():
    rate, x = wavfile.read(sys.argv[1])
    x = x.astype(np.float32) / 32768.0
    _, _, power = signal.spectrogram(x, rate, window="hann", nperseg=512, noverlap=512 - 128,
                                     detrend=False, scaling="spectrum", mode="psd")
    db = 10.0 * np.log10(np.maximum(power, 1e-30))
    np.save(sys.argv[2], db.T.astype(np.float32))
    print(f"{db.shape[1]} frames, {db.shape[0]} bins, top {db.max():.2f} dB")


if __name__ == "__main__":
    main()
