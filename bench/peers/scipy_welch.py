"""The peer of `zadador spectrum`: mean power spectrum of a WAV file, frame
1024, hop 512, Hann window, in dB, written as CSV.

    scipy_welch.py SIGNAL.wav OUT.csv
"""

import sys

import numpy as np
from scipy import signal
from scipy.io import wavfile


def main():
    rate, x = wavfile.read(sys.argv[1])
    x = x.astype(np.float32) / 32768.0
    f, power = signal.welch(x, rate, window="hann", nperseg=1024, noverlap=512, detrend=False,
                            scaling="spectrum", average="mean")
    db = 10.0 * np.log10(np.maximum(power, 1e-30))
    np.savetxt(sys.argv[2], np.column_stack([f, db]), delimiter=",", fmt="%.9g",
               header="frequency_hz,power_db", comments="")


if __name__ == "__main__":
    main()
