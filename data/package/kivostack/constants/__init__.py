"""Compile-time constants for Kivo scripts.

The compiler sets PLATFORM (the --platform text, or None) before each script
runs, and applies --config assignments to this package or its submodules.
"""

PLATFORM = None
