"""The scipy.fft backend on the emulated board: scipy's transforms and the
scipy.signal functions built on them give scipy's own results within float32
rounding, and the emulated driver's call counter shows that the board did the
work; what the board does not take falls back to scipy unchanged.

Run by CTest with ZADADOR_LIBRARY naming the built library and
ZADADOR_TEST_DSP_DIR the built board program images.
"""

import ctypes
import unittest

import numpy as np

try:
    import scipy.fft
    import scipy.signal
except ImportError:  # python3-scipy is not a dependency of the module itself
    scipy = None

import zadador
import zadador.scipy_fft as backend
from test_zadador import Board


def driver_calls():
    """vizi_emu_call_count() of the emulated driver this process loaded."""
    with open("/proc/self/maps") as maps:
        path = next(line.split()[-1] for line in maps if "libvizi32" in line)
    counter = ctypes.CDLL(path).vizi_emu_call_count
    counter.restype = ctypes.c_ulonglong
    return counter()


@unittest.skipIf(scipy is None, "needs python3-scipy")
class Backend(Board):
    """The board started once for the class: the backend keeps it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        zadador.init()

    def setUp(self):
        self.rng = np.random.default_rng(11)

    def real(self, *shape):
        return self.rng.standard_normal(shape).astype(np.float32)

    def complex(self, *shape):
        return (self.rng.standard_normal(shape) + 1j * self.rng.standard_normal(shape)) \
            .astype(np.complex64)

    def assertClose(self, actual, expected, tolerance=1e-5):
        actual, expected = np.asarray(actual), np.asarray(expected)
        self.assertEqual(actual.shape, expected.shape)
        scale = max(float(np.max(np.abs(expected))), 1e-30)
        self.assertLess(float(np.max(np.abs(actual - expected))) / scale, tolerance)

    def on_board(self, call):
        """call() under the backend, and whether the board ran it."""
        before_calls, before_count = driver_calls(), backend.transforms_on_board()
        with scipy.fft.set_backend(backend):
            result = call()
        ran = backend.transforms_on_board() > before_count
        self.assertEqual(ran, driver_calls() > before_calls)
        return result, ran

    def test_transforms_equal_scipys_on_the_board(self):
        x, z = self.real(3, 64, 5), self.complex(4, 32)
        sq, zsq = self.real(2, 16, 16), self.complex(16, 16, 3)
        half = scipy.fft.rfft2(sq).astype(np.complex64)
        skew = self.complex(16, 9)
        cases = [
            ("fft real", lambda f: f.fft(x, axis=1)),
            ("fft complex", lambda f: f.fft(z)),
            ("fft padded n", lambda f: f.fft(z, n=64)),
            ("fft cropped n", lambda f: f.fft(z, n=16)),
            ("ifft", lambda f: f.ifft(z, axis=-1)),
            ("rfft", lambda f: f.rfft(x, axis=1)),
            ("irfft", lambda f: f.irfft(f.rfft(x, axis=1), axis=1)),
            ("irfft odd n input", lambda f: f.irfft(z[:, :17])),
            ("fft2", lambda f: f.fft2(sq)),
            ("fft2 other axes", lambda f: f.fft2(zsq, axes=(0, 1))),
            ("ifft2", lambda f: f.ifft2(zsq, axes=(1, 0))),
            ("rfft2", lambda f: f.rfft2(sq)),
            ("irfft2", lambda f: f.irfft2(half)),
            ("irfft2 non-hermitian", lambda f: f.irfft2(skew)),
            ("fftn 1 axis", lambda f: f.fftn(z, axes=[1])),
            ("rfftn", lambda f: f.rfftn(sq, s=(32, 32), axes=(1, 2))),
            ("irfftn", lambda f: f.irfftn(half, s=(16, 16))),
            ("ifftn", lambda f: f.ifftn(zsq, axes=(0, 1))),
        ]
        for name, call in cases:
            for norm in (None, "ortho", "forward"):
                with self.subTest(case=name, norm=norm):
                    def run(f):
                        return call(_Norm(f, norm))
                    got, ran = self.on_board(lambda: run(scipy.fft))
                    self.assertTrue(ran)
                    expected = run(scipy.fft)  # scipy's own, outside the backend
                    self.assertEqual(got.dtype, expected.dtype)
                    self.assertClose(got, expected)

    def test_signal_functions_run_on_the_board(self):
        fs = 8000.0
        t = np.arange(20000) / fs
        x = (np.sin(2 * np.pi * 1000 * t) + 0.1 * self.rng.standard_normal(t.size)) \
            .astype(np.float32)
        y = np.roll(x, 7)
        cases = [
            ("welch", lambda: scipy.signal.welch(x, fs, nperseg=256)),
            ("welch two-sided", lambda: scipy.signal.welch(x, fs, nperseg=512,
                                                           return_onesided=False)),
            ("csd", lambda: scipy.signal.csd(x, y, fs, nperseg=128)),
            ("periodogram", lambda: scipy.signal.periodogram(x[:16384], fs)),
            ("spectrogram", lambda: scipy.signal.spectrogram(x, fs, nperseg=256)),
        ]
        for name, call in cases:
            with self.subTest(function=name):
                got, ran = self.on_board(call)
                self.assertTrue(ran)
                expected = call()
                for g, e in zip(got, expected):
                    self.assertClose(g, e, 1e-4)
        # The tone is where it is.
        f, pxx = scipy.signal.welch(x, fs, nperseg=256)
        self.assertEqual(f[np.argmax(pxx)], 1000.0)

    def test_fftconvolve_at_a_square_power_of_two(self):
        a, b = self.real(64, 64), self.real(65, 65)  # padded to 128 x 128
        got, ran = self.on_board(lambda: scipy.signal.fftconvolve(a, b))
        self.assertTrue(ran)
        self.assertClose(got, scipy.signal.fftconvolve(a, b), 1e-5)

    def test_what_the_board_does_not_take_falls_back_unchanged(self):
        odd = self.real(100)
        wide = self.real(8, 32)
        double = self.rng.standard_normal(256)
        cube, short = self.real(4, 4, 4), self.real(64)
        cases = [
            ("length 100", lambda: scipy.fft.fft(odd)),
            ("float64", lambda: scipy.fft.rfft(double)),
            ("complex128", lambda: scipy.fft.ifft(double.astype(np.complex128))),
            ("2-D not square", lambda: scipy.fft.fft2(wide)),
            ("three axes", lambda: scipy.fft.fftn(cube)),
            ("dct", lambda: scipy.fft.dct(short)),
            ("integers", lambda: scipy.fft.fft(np.arange(64))),
            ("stft float64", lambda: scipy.signal.stft(double, nperseg=64)),
        ]
        for name, call in cases:
            with self.subTest(case=name):
                got, ran = self.on_board(call)
                self.assertFalse(ran)
                expected = call()
                for g, e in zip(np.atleast_1d(got) if not isinstance(got, tuple) else got,
                                np.atleast_1d(expected) if not isinstance(expected, tuple)
                                else expected):
                    np.testing.assert_array_equal(g, e)

    def test_single_precision_takes_float64_to_the_board(self):
        double = self.rng.standard_normal((3, 256))
        with backend.single_precision():
            got, ran = self.on_board(lambda: scipy.fft.rfft(double))
            stft, stft_ran = self.on_board(lambda: scipy.signal.stft(double[0], nperseg=64))
        self.assertTrue(ran and stft_ran)
        self.assertEqual(got.dtype, np.complex64)
        self.assertClose(got, scipy.fft.rfft(double), 1e-5)
        for g, e in zip(stft, scipy.signal.stft(double[0], nperseg=64)):
            self.assertClose(g, e, 1e-4)
        # Outside the block float64 falls back again.
        _, ran = self.on_board(lambda: scipy.fft.rfft(double))
        self.assertFalse(ran)


class _Norm:
    """scipy.fft with norm given to every call."""

    def __init__(self, module, norm):
        self.module, self.norm = module, norm

    def __getattr__(self, name):
        function = getattr(self.module, name)
        return lambda *args, **kwargs: function(*args, norm=self.norm, **kwargs)


if __name__ == "__main__":
    unittest.main()
