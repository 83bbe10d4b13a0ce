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
this module, else the one built beside it in a source tree
(build/release/src), else libzadador.so.1 through the loader's search. The
library's calls must not overlap and ctypes releases the interpreter lock
during a call, so every call here holds one lock. N, set by set_size, is
tracked here: the arrays' shapes follow from it.

Integer arguments are C ints: a value outside -2**31..2**31-1 raises
OverflowError and a value that is not an integer TypeError, before anything
reaches the library.

Processes: a child made by os.fork() gets a fresh lock and starts with no
board: the board belongs to the process that started it, so a child calls
init() to start its own before any other call (others raise ZadadorError).
"""

import ctypes
import operator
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
_mode = 1      # the mode of that set_size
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
    # <tree>/python/zadador -> <tree>/build/release/src, the release preset's build
    built = os.path.normpath(os.path.join(here, "..", "..", "build", "release", "src",
                                          "libzadador.so.1"))
    return [path for path in (beside, built) if os.path.exists(path)] + ["libzadador.so.1"]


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


_INT_MIN, _INT_MAX = -(1 << 31), (1 << 31) - 1


def _int(name, what, value):
    """value as a C int: TypeError when it is not an integer (an integral float
    is taken), OverflowError when it does not fit 32 bits."""
    if isinstance(value, float):
        if not value.is_integer():
            raise TypeError("%s: %s must be an integer, got %r" % (name, what, value))
        value = int(value)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s: %s must be an integer, got %s" % (name, what, type(value).__name__)) \
            from None
    if not _INT_MIN <= number <= _INT_MAX:
        raise OverflowError("%s: %s %d does not fit a C int (%d..%d)"
                            % (name, what, number, _INT_MIN, _INT_MAX))
    return number


def _before_fork():
    # No call of this module is inside the library while the process forks,
    # so the driver's own state is whole in the child.
    _lock.acquire()


def _after_fork_in_parent():
    _lock.release()


def _after_fork_in_child():
    # The board belongs to the parent: the child starts its own.
    global _lock, _started, _size, _child
    _lock = threading.Lock()
    _started, _size = False, 0
    _child = True


_child = False   # a forked child that has not started its own board yet
if hasattr(os, "register_at_fork"):
    os.register_at_fork(before=_before_fork, after_in_parent=_after_fork_in_parent,
                        after_in_child=_after_fork_in_child)


def _own_board(name):
    if _child:
        raise ZadadorError("%s: this process was forked from the one that started the board; "
                           "call init() to start a board of its own" % name)


def _sized(name):
    _own_board(name)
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
    global _started, _size, _child
    board, variant = _int("init", "board", board), _int("init", "variant", variant)
    with _lock:
        lib = _library()
        _started, _size = False, 0
        rc = lib.ZOBAR_Libinit(board, variant)
        if rc != INIT_READY:
            raise StartupError(rc)
        _started, _child = True, False


def set_size(n, mode=1):
    """ZOBAR_Fftinit: N (a power of two, at least 2) and the scaling mode (1:
    forward unscaled, inverse 1/N; 2: forward 1/N, inverse unscaled)."""
    global _size, _mode
    n, mode = _int("set_size", "N", n), _int("set_size", "mode", mode)
    if n < 2 or n & (n - 1) or mode not in (1, 2):
        raise ValueError("set_size: N must be a power of two of at least 2 and mode 1 or 2")
    with _lock:
        _own_board("set_size")
        if not _started:
            raise ZadadorError("set_size: the board is not started (call init first)")
        _size = 0
        _call("ZOBAR_Fftinit", n, mode)
        _size, _mode = n, mode


def size():
    """The N of the last successful set_size; 0 when none."""
    return _size


def command(code):
    """ZOBAR_Command: the board program's result word for code."""
    code = _int("command", "code", code)
    with _lock:
        _own_board("command")
        return _library().ZOBAR_Command(code)


def set_scalar(value):
    with _lock:
        _own_board("set_scalar")
        _call("ZOBAR_SetScalar", float(value))


def get_scalar():
    with _lock:
        _own_board("get_scalar")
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
        _own_board("eject_window")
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
    first, last = _int("band_overall", "first", first), _int("band_overall", "last", last)
    with _lock:
        n = _sized("band_overall")
        data = _checked("band_overall", spectrum, np.complex64, (n // 2 + 1,))
        out = ctypes.c_float()
        _call("ZOBAR_POverAll", _pointer(data.view(np.float32)), ctypes.byref(out), first, last)
        return out.value


def peak_scan(spectrum):
    """A complex64 spectrum -> the bin of the largest magnitude over 0..N/2,
    refined between bins as docs/board-program.md defines.

    The board takes N+2 complex values and scans bins 0..N/2 of them; the N
    values rfft() returns and the N/2+1 bins 0..N/2 are taken too and padded
    with zeros, which the scan does not read."""
    with _lock:
        n = _sized("peak_scan")
        lengths = (n + 2, n, n // 2 + 1)
        if isinstance(spectrum, np.ndarray) and spectrum.ndim == 1 and \
                spectrum.shape[0] in lengths[1:]:
            given = _checked("peak_scan", spectrum, np.complex64, spectrum.shape)
            data = np.zeros(n + 2, np.complex64)
            data[: given.shape[0]] = given
        elif isinstance(spectrum, np.ndarray) and spectrum.ndim == 1 and \
                spectrum.shape[0] not in lengths:
            raise ValueError("peak_scan: expected a complex64 spectrum of N+2 = %d values (the "
                             "board reads N+2 and scans bins 0..N/2), or the %d values rfft "
                             "returns, or the %d bins 0..N/2; got shape %s"
                             % (n + 2, n, n // 2 + 1, spectrum.shape))
        else:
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


# ---- many transforms in one hold of the lock (zadador.scipy_fft) -----------

_ROW_FUNCTIONS = {
    "rfft": ("ZOBAR_Rfft", 1), "cfft": ("ZOBAR_Cfft", 1), "ifft": ("ZOBAR_Ifft", 1),
    "rfft2": ("ZOBAR_2D_Rfft", 2), "cfft2": ("ZOBAR_2D_Cfft", 2), "ifft2": ("ZOBAR_2D_Ifft", 2),
}


def _transform_batch(kind, items, n):
    """The board's transform kind of each of items: rows of n values (1-D
    kinds) or n x n planes (2-D kinds), float32 for rfft/rfft2, else
    complex64, C-contiguous. Returns complex64 of the same leading shape, or
    None when the board does not take N = n. Starts the board when no board is
    started and sets N = n in mode 1 (forward unscaled, inverse 1/N) when
    another size or mode is set, all under one hold of the lock."""
    global _started, _size, _mode, _child
    function, rank = _ROW_FUNCTIONS[kind]
    with _lock:
        lib = _library()
        if not _started or _child:
            rc = lib.ZOBAR_Libinit(0, 0)
            if rc != INIT_READY:
                raise StartupError(rc)
            _started, _size, _child = True, 0, False
        if _size != n or _mode != 1:
            _size = 0
            if lib.ZOBAR_Fftinit(n, 1) != 0:
                return None
            _size, _mode = n, 1
        points = n ** rank
        out = np.empty(items.shape[:-rank] + (n,) * rank, dtype=np.complex64)
        flat_in = items.reshape((-1, points))
        flat_out = out.reshape((-1, points))
        buffer = np.zeros(points, dtype=np.complex64)
        floats = buffer.view(np.float32)
        pointer = _pointer(floats)
        call = getattr(lib, function)
        args = (pointer,) if rank == 1 else (pointer, 0)
        for row, result in zip(flat_in, flat_out):
            if row.dtype == np.float32:
                floats[:points] = row
                floats[points:] = 0.0
            else:
                buffer[...] = row
            rc = call(*args)
            if rc != 0:
                raise ZadadorError("%s returned %d" % (function, rc))
            result[...] = buffer
        return out
