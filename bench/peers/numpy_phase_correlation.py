"""The peer of `zadador correlate`: phase correlation of two grey-scale
PNGs of 1024 x 1024, each with its mean removed and a Hann taper, as numpy
users compute it; prints the shift.

    numpy_phase_correlation.py A.png B.png
"""

import sys

import numpy as np
from PIL import Image


def load(path):
    image = np.asarray(Image.open(path).convert("L"), dtype=np.float32) / 255.0
    image = image - image.mean()
    taper = np.hanning(image.shape[0])[:, None] * np.hanning(image.shape[1])[None, :]
    return image * taper


def main():
    a, b = load(sys.argv[1]), load(sys.argv[2])
    cross = np.conj(np.fft.fft2(a)) * np.fft.fft2(b)
    cross /= np.maximum(np.abs(cross), 1e-30)
    surface = np.real(np.fft.ifft2(cross))
    dy, dx = np.unravel_index(np.argmax(surface), surface.shape)
    n = surface.shape[0]
    dy, dx = (dy + n // 2) % n - n // 2, (dx + n // 2) % n - n // 2
    print(f"dy {dy}, dx {dx}")


if __name__ == "__main__":
    main()
