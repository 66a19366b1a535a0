from ._version import __version__ as __version__
from . import calibrate as calibrate, kernels as kernels, synthetic as synthetic
from .camera import Camera as Camera
from .raw import LAYOUTS as LAYOUTS, frame_bytes as frame_bytes, read_raw as read_raw
from .road import Result as Result, Road as Road
