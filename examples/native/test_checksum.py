"""checksum.py's tests: the C functions are not run by the simulator; each
call is recorded with its flash address and answered with 0."""
from pathlib import Path

import kivo
from kivo.compiler import program

# The AVR toolchain layer built with the programs.
TOOLCHAIN = Path(program("kvi_generator")).parent.parent / "share" / "kivo" / "bin"


def test_native_calls_are_recorded_and_answered_with_zero(kivo_compile):
    node = kivo.Node(kivo_compile("checksum.py", c_binaries=TOOLCHAIN))
    node.run(ms=0)
    assert node.output == "crc  0  native  0\n"
    assert node.call("check", "abc", 7) is False
    assert node.call("check", "abc", 0) is True
    native = [e for e in node.events("call")]
    assert native and all(e.native_address is not None for e in native)
    assert native[-1].args == ("abc", 0, 3)


def test_parity_and_pattern_pass_their_arguments_through(kivo_compile):
    node = kivo.Node(kivo_compile("checksum.py", c_binaries=TOOLCHAIN))
    assert node.call("parity", 6) == 0
    assert node.call("pattern", True) == 0
    assert node.events("call")[-1].args == ([1, 2, 3], [4, 5], True)
