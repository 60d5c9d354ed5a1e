"""Clock resolution."""

import math as _math
import sys as _sys
import time as _time


def _monotonic_resolution_ms():
    # Only Windows has a monotonic clock coarse enough to matter.
    if _sys.platform != "win32":
        return 0
    return int(_math.ceil(_time.get_clock_info("monotonic").resolution * 1000))


MONOTONIC_RESOLUTION_MS = _monotonic_resolution_ms()
del _monotonic_resolution_ms
