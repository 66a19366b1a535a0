"""tofkern: continuous-wave time-of-flight computation on numpy arrays.

- ``tofkern.kernels``: every function of the C library, on numpy arrays.
- ``tofkern.Road``: the road of one frame (decoding to depth and points) over the road library.
- ``tofkern.MultiRoad``: two or three modulation frequencies unwrapped into one distance, with the
  flying-pixel and temporal filters.
- ``tofkern.Camera``: a camera description (JSON, dict, OpenCV calibration).
- ``tofkern.read_raw``: the frames of a raw capture file.
- ``tofkern.synthetic.demo_frame``: the demo's synthetic frame with ground truth; the calibration
  recordings (``checkerboard_recording``, ``wall_recording``).
- ``tofkern.calibrate``: intrinsics from a checkerboard, the phase model from a wall.
- ``tofkern.batch`` (imported by itself; needs Dask's distributed): many recordings on a Dask cluster.
"""
from ._version import __version__
from . import calibrate, kernels, synthetic
from .camera import Camera
from .raw import LAYOUTS, frame_bytes, read_raw
from . import _tofkern

__all__ = ["calibrate", "kernels", "synthetic", "Camera", "read_raw", "frame_bytes", "LAYOUTS"]
if hasattr(_tofkern, "Road"):  # built with the road library
    from .road import Result, Road
    from .multi_road import MultiRoad

    __all__ += ["Road", "Result", "MultiRoad"]
