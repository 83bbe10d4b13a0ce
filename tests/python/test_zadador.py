"""The Python module on the emulated board: every transform against numpy,
every band and peak measure against the definitions of docs/board-program.md,
array checks, start-up errors, the tracked size and serialised calls.

Run by CTest with ZADADOR_LIBRARY naming the built library and
ZADADOR_TEST_DSP_DIR the built board program images.
"""

import ctypes
import os
import shutil
import tempfile
import threading
import unittest

import numpy as np

import zadador

KEY = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\RIZEVA\\ZadaDOR\\Parameters"


class Board(unittest.TestCase):
    """A registry naming a folder whose dsp/ links to the built images."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zadador-py-")
        os.mkdir(os.path.join(cls.folder, "dsp"))
        for image in ("brelmo.out", "rurozaz.out"):
            os.symlink(os.path.join(os.environ["ZADADOR_TEST_DSP_DIR"], image),
                       os.path.join(cls.folder, "dsp", image))
        cls.registry = os.path.join(cls.folder, "registry.reg")
        with open(cls.registry, "w") as f:
            f.write('Windows Registry Editor Version 5.00\n\n[%s]\n"PATH"="%s"\n'
                    % (KEY, cls.folder))
        cls.saved = os.environ.get("ZADADOR_REGISTRY")
        os.environ["ZADADOR_REGISTRY"] = cls.registry

    @classmethod
    def tearDownClass(cls):
        if cls.saved is None:
            os.environ.pop("ZADADOR_REGISTRY", None)
        else:
            os.environ["ZADADOR_REGISTRY"] = cls.saved
        shutil.rmtree(cls.folder)

    def setUp(self):
        zadador.init()
        self.rng = np.random.default_rng(7)

    def assertClose(self, actual, expected, tolerance=2e-5):
        scale = max(1.0, float(np.max(np.abs(expected))))
        self.assertEqual(actual.shape, expected.shape)
        self.assertLess(float(np.max(np.abs(actual - expected))) / scale, tolerance)

    def real(self, n):
        return self.rng.standard_normal(n).astype(np.float32)

    def complex(self, *shape):
        return (self.rng.standard_normal(shape) + 1j * self.rng.standard_normal(shape)) \
            .astype(np.complex64)


class Transforms(Board):
    def test_1d_transforms_match_numpy(self):
        for n in (2, 64, 1024):
            zadador.set_size(n)
            x, z = self.real(n), self.complex(n)
            with self.subTest(n=n):
                self.assertEqual(zadador.rfft(x).dtype, np.complex64)
                self.assertClose(zadador.rfft(x), np.fft.fft(x))
                self.assertClose(zadador.cfft(z), np.fft.fft(z))
                self.assertClose(zadador.ifft(z), np.fft.ifft(z))

    def test_mode_2_scales_the_forward_transform(self):
        zadador.set_size(128, mode=2)
        z = self.complex(128)
        self.assertClose(zadador.cfft(z), np.fft.fft(z) / 128)
        self.assertClose(zadador.ifft(z), np.fft.ifft(z) * 128)

    def test_power_spectra_match_numpy(self):
        n = 256
        zadador.set_size(n)
        x, z = self.real(n), self.complex(n)
        px = np.abs(np.fft.fft(x.astype(np.float64))) ** 2
        pz = np.abs(np.fft.fft(z.astype(np.complex128))) ** 2
        self.assertClose(zadador.power(x), px[: n // 2 + 1])
        self.assertClose(zadador.cpower(z), pz[: n // 2 + 1])
        mirrored = np.concatenate([px[: n // 2 + 1], px[1: n // 2][::-1]])
        self.assertClose(zadador.power(x, mirror=True), mirrored)
        self.assertClose(zadador.logpower(x), 10 * np.log10(px[: n // 2 + 1]), 1e-4)
        self.assertClose(zadador.clogpower(z), 10 * np.log10(pz[: n // 2 + 1]), 1e-4)
        # Silence: log of the floor 1e-30.
        self.assertClose(zadador.logpower(np.zeros(n, np.float32)), np.full(n // 2 + 1, -300.0))

    def test_window_and_filter(self):
        n = 128
        zadador.set_size(n)
        x = self.real(n)
        window = np.hanning(n).astype(np.float32)
        gains = np.linspace(0, 2, n // 2 + 1).astype(np.float32)
        zadador.set_window(window)
        self.assertClose(zadador.rfft(x), np.fft.fft(x * window), 1e-4)
        zadador.eject_window()
        self.assertClose(zadador.rfft(x), np.fft.fft(x))
        zadador.set_filter(gains)
        p = np.abs(np.fft.fft(x)[: n // 2 + 1]) ** 2
        self.assertClose(zadador.power(x), p * gains, 1e-4)
        spectrum = np.fft.fft(x)[: n // 2 + 1].astype(np.complex64)
        self.assertAlmostEqual(zadador.overall(spectrum), np.sqrt(np.sum(p * gains)),
                               delta=1e-4 * np.sqrt(np.sum(p * gains)))

    def test_2d_transforms_match_numpy(self):
        n = 32
        zadador.set_size(n)
        x, z = self.real(n * n).reshape(n, n), self.complex(n, n)
        self.assertClose(zadador.rfft2(x), np.fft.fft2(x), 1e-4)
        self.assertClose(zadador.cfft2(z), np.fft.fft2(z), 1e-4)
        self.assertClose(zadador.ifft2(z), np.fft.ifft2(z), 1e-4)
        self.assertClose(zadador.cfft2(z, shift=True), np.fft.fftshift(np.fft.fft2(z)), 1e-4)
        self.assertClose(zadador.ifft2(np.fft.fftshift(z), shift=True), np.fft.ifft2(z), 1e-4)

    def test_cross_correlation_finds_a_shift(self):
        n = 64
        zadador.set_size(n)
        a = self.real(n * n).reshape(n, n)
        b = np.roll(a, (5, -9), axis=(0, 1))
        fa = np.ascontiguousarray(np.fft.fft2(a), dtype=np.complex64)
        fb = np.ascontiguousarray(np.fft.fft2(b), dtype=np.complex64)
        before = fa.copy()
        c = zadador.cross_corr(fa, fb)
        self.assertClose(c, np.fft.ifft2(np.conj(fa) * fb), 1e-4)
        self.assertEqual(np.unravel_index(np.argmax(c.real), c.shape), (5, n - 9))
        np.testing.assert_array_equal(fa, before)  # the caller's arrays stay as they were


class Measures(Board):
    """Band and peak values against the definitions, on spectra made here."""

    def test_overall_and_bands(self):
        n = 64
        zadador.set_size(n)
        spectrum = self.complex(n // 2 + 1)
        energy = np.abs(spectrum.astype(np.complex128)) ** 2
        self.assertAlmostEqual(zadador.overall(spectrum), np.sqrt(energy.sum()), places=3)
        for first, last in ((0, n // 2), (3, 7), (5, 5), (-4, 2), (30, 99)):
            with self.subTest(band=(first, last)):
                lo, hi = max(first, 0), min(last, n // 2)
                self.assertAlmostEqual(zadador.band_overall(spectrum, first, last),
                                       np.sqrt(energy[lo: hi + 1].sum()), places=3)
        self.assertEqual(zadador.band_overall(spectrum, 9, 3), 0.0)  # an empty band

    def test_peak_scan(self):
        n = 256
        zadador.set_size(n)
        for tone in (20.0, 37.3, 81.75):
            t = np.arange(n)
            x = np.cos(2 * np.pi * tone * t / n) * np.hanning(n)
            spectrum = np.zeros(n + 2, np.complex64)
            spectrum[: n // 2 + 1] = np.fft.fft(x)[: n // 2 + 1]
            m = np.abs(spectrum[: n // 2 + 1].astype(np.complex128))
            k = int(np.argmax(m))
            # The parabola through the log powers at k-1, k, k+1.
            a, b, c = np.log(np.maximum(m[k - 1: k + 2] ** 2, 1e-30))
            expected = k + (a - c) / (2 * (a - 2 * b + c))
            with self.subTest(tone=tone):
                found = zadador.peak_scan(spectrum)
                self.assertAlmostEqual(found, expected, places=3)
                self.assertLess(abs(found - tone), 0.02)  # a tone through a Hann window
        # The N values rfft returns, and bins 0..N/2 alone, scan the same.
        x = (np.cos(2 * np.pi * 37.3 * np.arange(n) / n) * np.hanning(n)).astype(np.float32)
        full = zadador.rfft(x)
        self.assertEqual(full.shape, (n,))
        found = zadador.peak_scan(full)
        self.assertLess(abs(found - 37.3), 0.02)
        self.assertEqual(zadador.peak_scan(full[: n // 2 + 1].copy()), found)
        with self.assertRaises(ValueError) as caught:
            zadador.peak_scan(full[:10].copy())
        self.assertIn("N+2", str(caught.exception))
        # At the edges no refinement: bin 0 of a constant.
        spectrum = np.zeros(n + 2, np.complex64)
        spectrum[0] = 5
        self.assertEqual(zadador.peak_scan(spectrum), 0.0)


class Checks(Board):
    def test_bad_arrays_raise_value_error(self):
        n = 64
        zadador.set_size(n)
        good_real, good_complex = self.real(n), self.complex(n)
        cases = [
            (zadador.rfft, good_real.astype(np.float64)),
            (zadador.rfft, self.real(n + 1)),
            (zadador.rfft, self.real(2 * n)[::2]),
            (zadador.rfft, list(good_real)),
            (zadador.rfft, good_complex),
            (zadador.cfft, good_real),
            (zadador.cfft, good_complex.reshape(8, 8)),
            (zadador.power, self.real(n // 2)),
            (zadador.cpower, good_complex.astype(np.complex128)),
            (zadador.overall, self.complex(n)),
            (zadador.peak_scan, self.complex(n // 2)),
            (zadador.peak_scan, self.complex(n + 2).astype(np.complex128)),
            (zadador.set_window, self.real(n // 2 + 1)),
            (zadador.set_filter, self.real(n)),
            (zadador.rfft2, self.real(n)),
            (zadador.cfft2, self.complex(n, n).T),
            (zadador.ifft2, self.complex(n, n)[:, ::1][::1].astype(np.complex128)),
        ]
        for function, array in cases:
            with self.subTest(function=function.__name__, array=getattr(array, "shape", None)):
                with self.assertRaises(ValueError):
                    function(array)
        with self.assertRaises(ValueError):
            zadador.set_size(100)
        # Nothing reached the board: it still works.
        self.assertClose(zadador.rfft(good_real), np.fft.fft(good_real))

    def test_integers_outside_a_c_int_raise_before_the_library(self):
        zadador.set_size(64)
        spectrum = self.complex(33)
        cases = [
            (zadador.init, {"board": 2 ** 32}),
            (zadador.init, {"board": 0, "variant": -2 ** 31 - 1}),
            (zadador.set_size, {"n": 2 ** 32 + 64}),
            (zadador.set_size, {"n": 64, "mode": 2 ** 32 + 1}),
            (zadador.command, {"code": 2 ** 32 + 3}),
            (zadador.band_overall, {"spectrum": spectrum, "first": 0, "last": 2 ** 32 + 4}),
        ]
        for function, kwargs in cases:
            with self.subTest(function=function.__name__, kwargs=list(kwargs)):
                with self.assertRaises(OverflowError):
                    function(**kwargs)
        for bad in (1.5, "3", None):
            with self.subTest(code=bad):
                with self.assertRaises(TypeError):
                    zadador.command(bad)
        # Nothing reached the board: the size is still 64 and numpy integers fit.
        self.assertEqual(zadador.size(), 64)
        self.assertGreater(zadador.band_overall(spectrum, np.int32(0), np.int64(32)), 0.0)

    @unittest.skipUnless(hasattr(os, "fork"), "needs os.fork")
    def test_a_forked_child_starts_its_own_board(self):
        zadador.set_size(256)
        x = self.real(256)
        expected = np.fft.fft(x)
        stop = threading.Event()

        def busy():
            while not stop.is_set():
                zadador.rfft(x)

        worker = threading.Thread(target=busy)
        worker.start()
        pids = []
        try:
            for _ in range(8):
                pid = os.fork()
                if pid == 0:  # the child: reports through its exit status only
                    status = 1
                    try:
                        try:
                            zadador.rfft(x)
                            status = 2  # the parent's board must not be used
                        except zadador.ZadadorError:
                            zadador.init()
                            zadador.set_size(256)
                            got = zadador.rfft(x)
                            ok = np.max(np.abs(got - expected)) < 1e-3 * np.max(np.abs(expected))
                            status = 0 if ok else 3
                    finally:
                        os._exit(status)
                pids.append(pid)
            for pid in list(pids):
                for _ in range(200):  # 20 s at most: a child that hangs fails the test
                    done, status = os.waitpid(pid, os.WNOHANG)
                    if done:
                        pids.remove(pid)
                        break
                    threading.Event().wait(0.1)
                else:
                    self.fail("a forked child hung")
                self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        finally:
            stop.set()
            worker.join()
            for pid in pids:
                os.kill(pid, 9)
                os.waitpid(pid, 0)

    def test_start_up_errors_name_the_step(self):
        with self.assertRaises(zadador.StartupError) as caught:
            zadador.init(board=16)
        self.assertEqual(caught.exception.code, zadador.INIT_BAD_BOARD)
        self.assertIn("board number outside 0..15", str(caught.exception))
        os.environ["ZADADOR_REGISTRY"] = os.path.join(self.folder, "none.reg")
        try:
            with self.assertRaises(zadador.StartupError) as caught:
                zadador.init()
        finally:
            os.environ["ZADADOR_REGISTRY"] = self.registry
        self.assertEqual(caught.exception.code, zadador.INIT_NO_PROGRAM)
        self.assertIn("registry file", caught.exception.step)
        # Not started: every operation refuses.
        with self.assertRaises(zadador.ZadadorError):
            zadador.set_size(64)
        zadador.init()
        with self.assertRaises(zadador.ZadadorError) as caught:
            zadador.rfft(self.real(64))
        self.assertIn("set_size", str(caught.exception))

    def test_the_size_is_tracked(self):
        zadador.set_size(64)
        self.assertEqual(zadador.size(), 64)
        with self.assertRaises(zadador.ZadadorError):
            zadador.set_size(1 << 27)  # more than the board's memory holds
        self.assertEqual(zadador.size(), 0)
        with self.assertRaises(zadador.ZadadorError):
            zadador.power(self.real(64))
        zadador.set_size(32)
        self.assertEqual(zadador.power(self.real(32)).shape, (17,))

    def test_calls_from_threads_do_not_overlap(self):
        # The emulator's overlap probe makes each driver call last 50 us and
        # counts calls that begin while another is in progress: calls from
        # four threads that the module does not serialise overlap at once.
        emulator = ctypes.CDLL("libvizi32.so")  # the one the library has loaded
        emulator.vizi_emu_configure.argtypes = [ctypes.c_char_p]
        emulator.vizi_emu_overlap_count.restype = ctypes.c_ulonglong
        self.assertEqual(emulator.vizi_emu_configure(b"overlap_probe=50"), 0)
        self.addCleanup(emulator.vizi_emu_configure, b"overlap_probe=0")
        n = 64
        zadador.set_size(n)
        inputs = [self.real(n) for _ in range(4)]
        expected = [np.fft.fft(x) for x in inputs]
        failures = []
        before = emulator.vizi_emu_overlap_count()

        def work(i):
            for _ in range(10):
                got = zadador.rfft(inputs[i])
                if np.max(np.abs(got - expected[i])) > 1e-3 * np.max(np.abs(expected[i])):
                    failures.append(i)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(emulator.vizi_emu_overlap_count() - before, 0,
                         "driver calls from several threads overlapped")
        self.assertEqual(failures, [])

if __name__ == "__main__":
    unittest.main()
