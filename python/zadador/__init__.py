"""Fourier transforms and spectral measures on the DSP board, from Python.

A thin layer over libzadador (ctypes): numpy arrays in, new numpy arrays
out, the caller's arrays never changed. Each function checks its arrays'
dtype, shape and layout and raises ValueError before anything reaches the
library; a refused call raises ZadadorError, a failed start-up StartupError,
which names the step.

    import numpy as np, zadador
    zadador.init()                           # ZOBAR_Libinit(0, 0)
    zadador.set_size(1024)                   # ZOBAR_Fftinit(1024, 1)
    x = np.sin(np.arange(1024, dtype=np.float32) * 0.3).astype(np.float32)
    p = zadador.power(x)                     # 513 bins of |X[k]|^2

The library is the file ZADADOR_LIBRARY names, else the one installed with
this module, else libzadador.so.1 through the loader's search. The library's
calls must not overlap and ctypes releases the interpreter lock during a
call, so every call here holds one lock. N, set by set_size, is tracked
here: the arrays' shapes follow from it.
"""

import ctypes
import os
import threading

import numpy as np

from . import _exports

__all__ = [
    "ZadadorError", "StartupError", "INIT_READY", "INIT_NO_DRIVER", "INIT_NO_BOARD",
    "INIT_NOT_STARTED", "INIT_BAD_BOARD", "INIT_NO_PROGRAM", "init", "set_size", "size",
    "command", "set_scalar", "get_scalar", "set_window", "eject_window", "set_filter",
    "rfft", "cfft", "ifft", "power", "cpower", "logpower", "clogpower", "overall",
    "band_overall", "peak_scan", "rfft2", "cfft2", "ifft2", "cross_corr",
]

# ZOBAR_Libinit's results (zadador.h, ZOBAR_INIT_*).
INIT_READY = 0
INIT_NO_DRIVER = 1
INIT_NO_BOARD = 2
INIT_NOT_STARTED = 3
INIT_BAD_BOARD = 4
INIT_NO_PROGRAM = 5

# ZOBAR_InitMessage's texts for the failure codes, from zadador.h.
_INIT_STEPS = _exports.INIT_STEPS


class ZadadorError(RuntimeError):
    """A call the library refused (it returned non-zero)."""


class StartupError(ZadadorError):
    """ZOBAR_Libinit failed; code is its result, step the failed step in words."""

    def __init__(self, code):
        self.code = code
        self.step = _INIT_STEPS.get(code, "unexpected result")
        super().__init__("ZOBAR_Libinit returned %d: %s" % (code, self.step))


_lock = threading.Lock()
_lib = None
_size = 0      # N after a successful set_size; 0 before
_started = False

_F = ctypes.POINTER(ctypes.c_float)
# Every C function of the export table (src/exports.table).
_SIGNATURES = _exports.SIGNATURES


def _candidates():
    named = os.environ.get("ZADADOR_LIBRARY")
    if named:
        return [named]
    # <prefix>/lib/python3/dist-packages/zadador -> <prefix>/lib
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, "..", "..", "..", "libzadador.so.1"))
    return ([beside] if os.path.exists(beside) else []) + ["libzadador.so.1"]


def _library():
    global _lib
    if _lib is None:
        errors = []
        for candidate in _candidates():
            try:
                lib = ctypes.CDLL(candidate)
                break
            except OSError as e:
                errors.append(str(e))
        else:
            raise ZadadorError("cannot load libzadador: " + "; ".join(errors) +
                               " (ZADADOR_LIBRARY names the library file)")
        for name, args in _SIGNATURES.items():
            function = getattr(lib, name)
            function.argtypes = args
            function.restype = ctypes.c_int
        _lib = lib
    return _lib


def _call(name, *args):
    rc = getattr(_library(), name)(*args)
    if rc != 0:
        raise ZadadorError("%s returned %d" % (name, rc))


def _pointer(array):
    return array.ctypes.data_as(_F)


def _checked(name, array, dtype, shape):
    """A private copy of array after checking it is what the call needs."""
    if not isinstance(array, np.ndarray):
        raise ValueError("%s: expected a numpy array, got %s" % (name, type(array).__name__))
    if array.dtype != np.dtype(dtype):
        raise ValueError("%s: expected dtype %s, got %s" % (name, np.dtype(dtype), array.dtype))
    if array.shape != tuple(shape):
        raise ValueError("%s: expected shape %s, got %s" % (name, tuple(shape), array.shape))
    if not array.flags["C_CONTIGUOUS"]:
        raise ValueError("%s: the array is not contiguous (np.ascontiguousarray makes it so)"
                         % name)
    return np.array(array, dtype=dtype, order="C", copy=True)


def _sized(name):
    if not _started:
        raise ZadadorError("%s: the board is not started (call init first)" % name)
    if _size == 0:
        raise ZadadorError("%s: no transform size set (call set_size first)" % name)
    return _size


# ---- start-up -----------------------------------------------------------

def init(board=0, variant=0):
    """ZOBAR_Libinit: loads and starts the board program (variant 0 brelmo.out,
    any other rurozaz.out) on board 0..15. Raises StartupError naming the
    failed step. Forgets the transform size."""
    global _started, _size
    with _lock:
        lib = _library()
        _started, _size = False, 0
        rc = lib.ZOBAR_Libinit(int(board), int(variant))
        if rc != INIT_READY:
            raise StartupError(rc)
        _started = True


def set_size(n, mode=1):
    """ZOBAR_Fftinit: N (a power of two, at least 2) and the scaling mode (1:
    forward unscaled, inverse 1/N; 2: forward 1/N, inverse unscaled)."""
    global _size
    n, mode = int(n), int(mode)
    if n < 2 or n & (n - 1) or mode not in (1, 2):
        raise ValueError("set_size: N must be a power of two of at least 2 and mode 1 or 2")
    with _lock:
        if not _started:
            raise ZadadorError("set_size: the board is not started (call init first)")
        _size = 0
        _call("ZOBAR_Fftinit", n, mode)
        _size = n


def size():
    """The N of the last successful set_size; 0 when none."""
    return _size


def command(code):
    """ZOBAR_Command: the board program's result word for code."""
    with _lock:
        return _library().ZOBAR_Command(int(code))


def set_scalar(value):
    with _lock:
        _call("ZOBAR_SetScalar", float(value))


def get_scalar():
    with _lock:
        out = ctypes.c_float()
        _call("ZOBAR_GetScalar", ctypes.byref(out))
        return out.value


# ---- tables -------------------------------------------------------------

def set_window(window):
    """N float32 window values, applied to the 1-D transforms that follow."""
    with _lock:
        n = _sized("set_window")
        w = _checked("set_window", window, np.float32, (n,))
        _call("ZOBAR_SetWindow", _pointer(w))


def eject_window():
    with _lock:
        _call("ZOBAR_EjectWindow")


def set_filter(gains):
    """N/2+1 float32 per-bin power weights for the power spectra and band values."""
    with _lock:
        n = _sized("set_filter")
        f = _checked("set_filter", gains, np.float32, (n // 2 + 1,))
        _call("ZOBAR_SetFilter", _pointer(f))


# ---- one-dimensional transforms ------------------------------------------

def rfft(x):
    """N float32 samples -> their N-point DFT, complex64 (N,)."""
    with _lock:
        n = _sized("rfft")
        data = np.zeros(2 * n, dtype=np.float32)
        data[:n] = _checked("rfft", x, np.float32, (n,))
        _call("ZOBAR_Rfft", _pointer(data))
        return data.view(np.complex64)


def _complex_1d(name, function, z):
    with _lock:
        n = _sized(name)
        data = _checked(name, z, np.complex64, (n,))
        _call(function, _pointer(data))
        return data


def cfft(z):
    """complex64 (N,) -> its forward DFT."""
    return _complex_1d("cfft", "ZOBAR_Cfft", z)


def ifft(z):
    """complex64 (N,) -> its inverse DFT (scaled by 1/N in mode 1)."""
    return _complex_1d("ifft", "ZOBAR_Ifft", z)


def _spectrum(name, function, x, dtype, mirror):
    with _lock:
        n = _sized(name)
        data = _checked(name, x, dtype, (n,))
        if dtype == np.float32:
            buffer = data
        else:
            buffer = data.view(np.float32)
        _call(function, _pointer(buffer), 1 if mirror else 0)
        return buffer[: n if mirror else n // 2 + 1].copy()


def power(x, mirror=False):
    """N float32 samples -> P[k] = |X[k]|^2 (times the filter), k = 0..N/2;
    mirror=True gives N values with P[N-k] = P[k]."""
    return _spectrum("power", "ZOBAR_R_Power", x, np.float32, mirror)


def cpower(z, mirror=False):
    """complex64 (N,) -> P[k] as power()."""
    return _spectrum("cpower", "ZOBAR_C_Power", z, np.complex64, mirror)


def logpower(x, mirror=False):
    """N float32 samples -> 10*log10(max(P[k], 1e-30))."""
    return _spectrum("logpower", "ZOBAR_R_Logpower", x, np.float32, mirror)


def clogpower(z, mirror=False):
    """complex64 (N,) -> as logpower()."""
    return _spectrum("clogpower", "ZOBAR_C_Logpower", z, np.complex64, mirror)


# ---- band measures and peak scan ------------------------------------------

def overall(spectrum):
    """complex64 bins 0..N/2 -> sqrt(sum |X[k]|^2 f[k])."""
    with _lock:
        n = _sized("overall")
        data = _checked("overall", spectrum, np.complex64, (n // 2 + 1,))
        out = ctypes.c_float()
        _call("ZOBAR_OverAll", _pointer(data.view(np.float32)), ctypes.byref(out))
        return out.value


def band_overall(spectrum, first, last):
    """As overall() over bins first..last, clamped to 0..N/2."""
    with _lock:
        n = _sized("band_overall")
        data = _checked("band_overall", spectrum, np.complex64, (n // 2 + 1,))
        out = ctypes.c_float()
        _call("ZOBAR_POverAll", _pointer(data.view(np.float32)), ctypes.byref(out), int(first),
              int(last))
        return out.value


def peak_scan(spectrum):
    """complex64 (N+2,) spectrum -> the bin of the largest magnitude over 0..N/2,
    refined between bins as docs/board-program.md defines."""
    with _lock:
        n = _sized("peak_scan")
        data = _checked("peak_scan", spectrum, np.complex64, (n + 2,))
        out = ctypes.c_float()
        _call("ZOBAR_PeakScan", _pointer(data.view(np.float32)), ctypes.byref(out))
        return out.value


# ---- two-dimensional transforms --------------------------------------------

def _square(name, function, array, dtype, shift):
    with _lock:
        n = _sized(name)
        data = np.zeros((n, n), dtype=np.complex64)
        if dtype == np.float32:
            # Real input: N*N floats at the start, the rest of the 2*N*N zero.
            data.view(np.float32).reshape(-1)[: n * n] = \
                _checked(name, array, np.float32, (n, n)).reshape(-1)
        else:
            data[...] = _checked(name, array, np.complex64, (n, n))
        _call(function, _pointer(data.view(np.float32)), 1 if shift else 0)
        return data


def rfft2(x, shift=False):
    """float32 (N, N) -> its 2-D DFT, complex64 (N, N); shift=True centre-swaps it."""
    return _square("rfft2", "ZOBAR_2D_Rfft", x, np.float32, shift)


def cfft2(z, shift=False):
    """complex64 (N, N) -> its 2-D DFT; shift=True centre-swaps the output."""
    return _square("cfft2", "ZOBAR_2D_Cfft", z, np.complex64, shift)


def ifft2(z, shift=False):
    """complex64 (N, N) -> its inverse 2-D DFT; shift=True takes a centre-swapped input."""
    return _square("ifft2", "ZOBAR_2D_Ifft", z, np.complex64, shift)


def cross_corr(first, second):
    """Two complex64 (N, N) spectra -> inverse 2-D DFT of conj(first) * second."""
    with _lock:
        n = _sized("cross_corr")
        a = _checked("cross_corr", first, np.complex64, (n, n))
        b = _checked("cross_corr", second, np.complex64, (n, n))
        _call("ZOBAR_2D_Cross_corr", _pointer(a.view(np.float32)), _pointer(b.view(np.float32)))
        return b
