"""A scipy.fft backend that runs transforms on the DSP board.

    import scipy.fft, scipy.signal, zadador.scipy_fft
    with scipy.fft.set_backend(zadador.scipy_fft):
        f, pxx = scipy.signal.welch(x.astype("float32"), fs, nperseg=1024)

What goes to the board: fft, ifft, rfft, irfft, fft2, ifft2, rfft2, irfft2,
fftn, ifftn, rfftn and irfftn, for float32 or complex64 data whose transform
is 1-D of a power-of-two length or 2-D square of a power-of-two edge that the
board takes (ZOBAR_Fftinit accepts it), along any axes and batched over the
others (one board transform per row or plane), with scipy's norm modes
("backward", "ortho", "forward"), n/s padding and cropping as scipy does.
Everything else returns NotImplemented, so that scipy runs its own code: other
lengths, more than two transform axes, a 2-D transform that is not square,
float64 and complex128 data (unless single precision is asked for, below),
integer data, a plan argument, and the other functions (dct, hfft, ...).

Precision: the board computes in single precision, so results are complex64
(float32 for irfft) with the rounding of a float32 FFT (relative error around
1e-6 of the largest value, growing slowly with the length), as scipy gives
for float32 input. Scaling for "ortho" and "forward" is one float32 multiply
on the host. float64 data stays with scipy unless single_precision() is on;
then it is rounded to float32 and the result is complex64/float32.

    with scipy.fft.set_backend(zadador.scipy_fft), zadador.scipy_fft.single_precision():
        scipy.signal.stft(x, fs)      # float64 x, transforms on the board

The board is started (ZOBAR_Libinit(0, 0)) on first use when no board is
started, and its size N is set to what each transform needs (mode 1): a
program that also calls zadador directly sets its own size again after using
the backend. Calls from several threads are serialised by the module's lock.
"""

import contextlib
import math

import numpy as np

import zadador

__ua_domain__ = "numpy.scipy.fft"

__all__ = ["single_precision", "transforms_on_board"]

_single = False
_count = 0


@contextlib.contextmanager
def single_precision(enabled=True):
    """Within the block, float64/complex128 data goes to the board too,
    rounded to single precision."""
    global _single
    saved, _single = _single, bool(enabled)
    try:
        yield
    finally:
        _single = saved


def transforms_on_board():
    """How many calls of this backend have run on the board so far."""
    return _count


def _is_power_of_two(n):
    return n >= 2 and n & (n - 1) == 0


def _board_dtype(x, real_allowed=True):
    """The single-precision dtype x goes to the board in, or None."""
    if x.dtype == np.float32 and real_allowed:
        return np.float32
    if x.dtype == np.complex64:
        return np.complex64
    if _single and x.dtype == np.float64 and real_allowed:
        return np.float32
    if _single and x.dtype == np.complex128:
        return np.complex64
    return None


def _fit(x, axis, length):
    """x cropped or zero-padded along axis to length, as scipy's n and s do."""
    have = x.shape[axis]
    if have == length:
        return x
    if have > length:
        index = [slice(None)] * x.ndim
        index[axis] = slice(0, length)
        return x[tuple(index)]
    pad = [(0, 0)] * x.ndim
    pad[axis] = (0, length - have)
    return np.pad(x, pad)


def _norm_factor(norm, points, forward):
    """The factor on top of the board's mode 1 (forward unscaled, inverse 1/N)."""
    if norm in (None, "backward"):
        return None
    if norm == "ortho":
        return 1.0 / math.sqrt(points) if forward else math.sqrt(points)
    if norm == "forward":
        return 1.0 / points if forward else float(points)
    return NotImplemented


def _axes_and_shape(x, s, axes, last_default=None):
    """scipy's rules for s and axes: normalised axes and lengths, or None."""
    if axes is None:
        axes = list(range(x.ndim)) if s is None else list(range(x.ndim - len(s), x.ndim))
    elif np.ndim(axes) == 0:
        axes = [axes]
    try:
        axes = [int(a) + x.ndim if int(a) < 0 else int(a) for a in axes]
    except (TypeError, ValueError):
        return None
    if not axes or len(set(axes)) != len(axes) or any(a < 0 or a >= x.ndim for a in axes):
        return None
    if s is None:
        s = [x.shape[a] for a in axes]
        if last_default is not None:
            s[-1] = last_default(x.shape[axes[-1]])
    else:
        if np.ndim(s) == 0:
            s = [s]
        if len(s) != len(axes):
            return None
        try:
            s = [int(v) for v in s]
        except (TypeError, ValueError):
            return None
    return axes, s


def _run(x, axes, lengths, kind, forward, norm, real_out=False, half_out=False):
    """The transform of x over axes (lengths already fitted), on the board."""
    global _count
    edge = lengths[0]
    if not all(v == edge for v in lengths) or not _is_power_of_two(edge) or len(axes) > 2:
        return NotImplemented
    factor = _norm_factor(norm, edge ** len(axes), forward)
    if factor is NotImplemented:
        return NotImplemented
    moved = np.moveaxis(x, axes, list(range(x.ndim - len(axes), x.ndim)))
    items = np.ascontiguousarray(moved)
    if len(axes) == 2:
        kind += "2"
    out = zadador._transform_batch(kind, items, edge)
    if out is None:
        return NotImplemented
    if half_out:
        out = out[..., : edge // 2 + 1]
    if real_out:
        out = np.ascontiguousarray(out.real)
    if factor is not None:
        out *= out.dtype.type(factor)
    _count += 1
    return np.moveaxis(out, list(range(x.ndim - len(axes), x.ndim)), axes)


def _fitted(x, s, axes):
    """x in its board dtype, cropped or padded to s along axes (scipy's
    rules), with the normalised axes and lengths; None when the board does
    not take it."""
    dtype = _board_dtype(x)
    found = _axes_and_shape(x, s, axes)
    if dtype is None or found is None:
        return None
    axes, s = found
    x = x.astype(dtype, copy=False)
    for axis, length in zip(axes, s):
        x = _fit(x, axis, length)
    return x, axes, s


def _complex_transform(x, s, axes, norm, forward):
    fitted = _fitted(np.asarray(x), s, axes)
    if fitted is None:
        return NotImplemented
    x, axes, s = fitted
    if forward:
        kind = "rfft" if x.dtype == np.float32 else "cfft"
    else:
        kind = "ifft"
        x = x.astype(np.complex64, copy=False)
    return _run(x, axes, s, kind, forward, norm)


def _real_forward(x, s, axes, norm):
    x = np.asarray(x)
    if np.iscomplexobj(x):
        return NotImplemented  # scipy refuses complex input to rfft itself
    fitted = _fitted(x, s, axes)
    if fitted is None:
        return NotImplemented
    x, axes, s = fitted
    return _run(x, axes, s, "rfft", True, norm, half_out=True)


def _hermitian_full(half, axes, lengths):
    """The full spectrum whose inverse's real part is the inverse real
    transform of half (bins 0..L/2 along the last axis): the rest of the last
    axis is the conjugate of the mirrored bins, mirrored along the others too,
    which is what a complex-to-real transform computes for any input."""
    last, edge = axes[-1], lengths[-1]
    full = np.zeros(half.shape[:last] + (edge,) + half.shape[last + 1:], dtype=np.complex64)
    index = [slice(None)] * half.ndim
    index[last] = slice(0, edge // 2 + 1)
    full[tuple(index)] = half
    upper = np.take(half, np.arange(1, edge // 2), axis=last)  # bins 1..L/2-1
    mirrored = np.conj(upper)
    for axis in axes[:-1]:
        # bin k of the other axes goes to bin (-k) mod L
        mirrored = np.roll(np.flip(mirrored, axis=axis), 1, axis=axis)
    index[last] = slice(edge - 1, edge // 2, -1)  # bins L-1 down to L/2+1
    full[tuple(index)] = mirrored
    return full


def _real_inverse(x, s, axes, norm):
    x = np.asarray(x)
    dtype = _board_dtype(x)
    found = _axes_and_shape(x, s, axes, last_default=lambda m: 2 * (m - 1))
    if dtype is None or found is None:
        return NotImplemented
    axes, s = found
    if s[-1] < 2:
        return NotImplemented
    x = x.astype(np.complex64, copy=False)
    for axis, length in zip(axes[:-1], s[:-1]):
        x = _fit(x, axis, length)
    x = _fit(x, axes[-1], s[-1] // 2 + 1)
    if not all(v == s[0] for v in s) or not _is_power_of_two(s[0]) or len(axes) > 2:
        return NotImplemented
    return _run(_hermitian_full(x, axes, s), axes, s, "ifft", False, norm, real_out=True)


def _accepts(plan):
    return plan is None


# Each takes scipy's own arguments; workers and overwrite_x change nothing here.

def fft(x, n=None, axis=-1, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _complex_transform(x, None if n is None else [n], [axis], norm, True)


def ifft(x, n=None, axis=-1, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _complex_transform(x, None if n is None else [n], [axis], norm, False)


def rfft(x, n=None, axis=-1, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _real_forward(x, None if n is None else [n], [axis], norm)


def irfft(x, n=None, axis=-1, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _real_inverse(x, None if n is None else [n], [axis], norm)


def fftn(x, s=None, axes=None, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _complex_transform(x, s, axes, norm, True)


def ifftn(x, s=None, axes=None, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _complex_transform(x, s, axes, norm, False)


def rfftn(x, s=None, axes=None, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _real_forward(x, s, axes, norm)


def irfftn(x, s=None, axes=None, norm=None, overwrite_x=False, workers=None, *, plan=None):
    if not _accepts(plan):
        return NotImplemented
    return _real_inverse(x, s, axes, norm)


def fft2(x, s=None, axes=(-2, -1), norm=None, overwrite_x=False, workers=None, *, plan=None):
    return fftn(x, s, axes, norm, plan=plan)


def ifft2(x, s=None, axes=(-2, -1), norm=None, overwrite_x=False, workers=None, *, plan=None):
    return ifftn(x, s, axes, norm, plan=plan)


def rfft2(x, s=None, axes=(-2, -1), norm=None, overwrite_x=False, workers=None, *, plan=None):
    return rfftn(x, s, axes, norm, plan=plan)


def irfft2(x, s=None, axes=(-2, -1), norm=None, overwrite_x=False, workers=None, *, plan=None):
    return irfftn(x, s, axes, norm, plan=plan)


_SERVED = {
    "fft": fft, "ifft": ifft, "rfft": rfft, "irfft": irfft,
    "fft2": fft2, "ifft2": ifft2, "rfft2": rfft2, "irfft2": irfft2,
    "fftn": fftn, "ifftn": ifftn, "rfftn": rfftn, "irfftn": irfftn,
}


def __ua_function__(method, args, kwargs):
    served = _SERVED.get(getattr(method, "__name__", ""))
    if served is None:
        return NotImplemented
    try:
        return served(*args, **kwargs)
    except TypeError:
        return NotImplemented  # arguments scipy itself would judge
