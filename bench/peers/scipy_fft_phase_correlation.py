"""The strongest single-machine peer of `zadador correlate`: phase
correlation of two grey-scale PNGs, each with its mean removed and a Hann
taper, through scipy.fft.rfft2 / irfft2 on every core (workers=-1); prints
the shift.

    scipy_fft_phase_correlation.py A.png B.png
"""

import sys

import numpy as np
import scipy.fft
from PIL import Image


def load(path):
    image = np.asarray(Image.open(path).convert("L"), dtype=np.float32) / 255.0
    image = image - image.mean()
    taper = np.hanning(image.shape[0])[:, None] * np.hanning(image.shape[1])[None, :]
    return (image * taper).astype(np.float32)


def main():
    a, b = load(sys.argv[1]), load(sys.argv[2])
    cross = np.conj(scipy.fft.rfft2(a, workers=-1)) * scipy.fft.rfft2(b, workers=-1)
    cross /= np.maximum(np.abs(cross), 1e-30)
    surface = scipy.fft.irfft2(cross, s=a.shape, workers=-1)
    dy, dx = np.unravel_index(np.argmax(surface), surface.shape)
    n = surface.shape[0]
    dy, dx = (dy + n // 2) % n - n // 2, (dx + n // 2) % n - n // 2
    print(f"dy {dy}, dx {dx}")


if __name__ == "__main__":
    main()
