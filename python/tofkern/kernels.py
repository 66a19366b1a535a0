"""Every export of the tofkern library as a function on numpy arrays.

Each function is the C function without its ``tofkern_`` prefix. It checks the
dtype, contiguity and size of every array (``TypeError``/``ValueError`` naming
the parameter), allocates its outputs or writes into checked ``out=`` arrays,
meets the alignment and block padding of the ``_simd`` forms itself (the
caller's arrays are used in place when they already meet them, a padded
aligned copy otherwise) and runs without the GIL.
"""
from . import _tofkern

_module = _tofkern.kernels
__all__ = list(_module.__all__)
globals().update({name: getattr(_module, name) for name in __all__})
library_path = _tofkern.library_path
