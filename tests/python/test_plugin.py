"""kivo.pytest_plugin as a script author meets it, run inside pytester."""
from __future__ import annotations

from pathlib import Path

import pytest

import kivo

CONFTEST = 'pytest_plugins = ["kivo.pytest_plugin"]\n'
@pytest.fixture(autouse=True)
def same_package(monkeypatch: pytest.MonkeyPatch) -> None:
    """The inner pytest imports the package under test, from any folder."""
    monkeypatch.setenv("PYTHONPATH", str(Path(kivo.__file__).resolve().parent.parent))


GOOD = "API('f', 'boom')\ndef f(x):\n    return x + 1\n\ndef boom(x):\n    return x / 0\n"


def test_compile_is_relative_to_the_test_and_cached(pytester: pytest.Pytester) -> None:
    pytester.makeconftest(CONFTEST)
    pytester.mkdir("sub")
    pytester.path.joinpath("sub", "app.py").write_text(GOOD)
    pytester.path.joinpath("sub", "test_app.py").write_text(
        "import kivo\n"
        "def test_twice(kivo_compile):\n"
        "    a = kivo_compile('app.py')\n"
        "    b = kivo_compile('app.py')\n"
        "    assert a is b\n"
        "    assert a.path.parent != a.path.parent.parent  # a folder of its own\n"
        "    assert kivo_compile('app.py', debug_info=True) is not a\n"
        "    assert kivo.Node(a).call('f', 1) == 2\n")
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(passed=1)


def test_a_failed_compile_fails_the_test_with_the_compilers_text(pytester: pytest.Pytester) -> None:
    pytester.makeconftest(CONFTEST)
    pytester.path.joinpath("bad.py").write_text("API('f')\ndef f():\n    writePinn(1, 2)\n")
    pytester.makepyfile(test_bad="def test_it(kivo_compile):\n    kivo_compile('bad.py')\n")
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(["*bad.py did not compile:*", "*bad.py:3: writePinn is not defined*",
                                 "note: did you mean writePin?"])
    result.stdout.no_fnmatch_line("*Traceback*")


def test_a_node_fault_shows_the_node_traceback(pytester: pytest.Pytester) -> None:
    pytester.makeconftest(CONFTEST)
    pytester.path.joinpath("app.py").write_text(GOOD)
    pytester.makepyfile(test_fault=(
        "import kivo\n"
        "def test_it(kivo_compile):\n"
        "    kivo.Node(kivo_compile('app.py', debug_info=True)).call('boom', 3)\n"))
    result = pytester.runpytest_subprocess()
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines([
        "*kivo.NodeFault at *app.py:6:*",
        "Traceback (node call stack):",
        '  File "*app.py", line 6, in boom',
        "    return x / 0",
        "fault: division by zero (INPLACE_DIVIDE at node offset *)",
        "  locals of boom: x = 3",
    ])
