"""Writes the peers' shared inputs: a 16-bit mono WAV (tones in noise, 48
kHz) and two pairs of grey-scale PNGs (1024 and 2048 square), the second of each the
first moved by (19, -37).

    make_inputs.py FOLDER SECONDS
"""

import sys

import numpy as np
from PIL import Image
from scipy.io import wavfile


def main():
    folder, seconds = sys.argv[1], float(sys.argv[2])
    rate = 48000
    rng = np.random.default_rng(1)
    t = np.arange(int(rate * seconds)) / rate
    x = 0.3 * np.sin(2 * np.pi * 1000.0 * t) + 0.1 * np.sin(2 * np.pi * 7300.0 * t)
    x += 0.05 * rng.standard_normal(t.size)
    wavfile.write(f"{folder}/signal.wav", rate, np.round(x * 32767 * 0.8).astype(np.int16))

    # A smooth random texture: low-passed noise; a.png/b.png of 1024 x 1024,
    # a2048.png/b2048.png of 2048 x 2048.
    for n, suffix in ((1024, ""), (2048, "2048")):
        noise = rng.standard_normal((n, n))
        k = np.fft.fftfreq(n)
        lowpass = np.exp(-(k[:, None] ** 2 + k[None, :] ** 2) / (2 * 0.02**2))
        scene = np.real(np.fft.ifft2(np.fft.fft2(noise) * lowpass))
        scene = (scene - scene.min()) / (scene.max() - scene.min())
        moved = np.roll(scene, (19, -37), axis=(0, 1))
        for name, image in ((f"a{suffix}.png", scene), (f"b{suffix}.png", moved)):
            pixels = np.round(image * 255).astype(np.uint8)
            Image.fromarray(pixels, mode="L").save(f"{folder}/{name}")


if __name__ == "__main__":
    main()
