"""kivo.compile: images and their facts, CompileError's fields, the JSON diagnostics."""
from __future__ import annotations

import subprocess
from pathlib import Path
from typing import Optional

import pytest

import kivo
from kivo.compiler import compile_error, parse_diagnostics, program

# (what, script, line, function, part of the message, note)
MISTAKES = [
    ("float literal", "API('f')\ndef f():\n    return 1.5\n", 3, None,
     "constant 1.5 has no value the node can hold", None),
    ("undefined name", "API('f')\ndef f():\n    writePinn(1, 2)\n", 3, "f",
     "writePinn is not defined in the script, nor is it a node built-in", "did you mean writePin?"),
    ("misspelt name", "API('f')\ndef f():\n    x = 1\n    writePn(1, x)\n", 4, "f",
     "writePn is not defined", "did you mean writePin?"),
    ("Python built-in the node lacks", "API('f')\ndef f(x):\n    return isinstance(x, int)\n", 3, "f",
     "isinstance() is a Python built-in that the node does not have", None),
    ("undeclared API", "x = 1\nAPI('status')\n", 2, None, "API function not defined: status()", None),
    ("undeclared API in the docstring", "'''Tools.\n\nAPI: status\n'''\nx = 1\n", 3, None,
     "API function not defined: status()", None),
    ("node built-in at module level", "x = 1\ny = writePin + 1\n", 2, None,
     "unsupported operand type(s) for +: 'node built-in function' and 'int'", None),
    ("built-in name reused", "x = 1\ndef random():\n    return 4\n", 2, None, "random", None),
]


@pytest.mark.parametrize("what,script,line,function,message,note", MISTAKES, ids=[m[0] for m in MISTAKES])
def test_compile_errors_name_file_line_and_function(tmp_path: Path, what: str, script: str, line: int,
                                                    function: Optional[str], message: str,
                                                    note: Optional[str]) -> None:
    src = tmp_path / "s.py"
    src.write_text(script)
    with pytest.raises(kivo.CompileError) as e:
        kivo.compile(src, tmp_path / "s.kvi")
    err = e.value
    assert (err.file, err.line) == (str(src), line)
    assert err.function == function
    assert message in err.message
    if note is not None:
        assert note in err.note
    # str() is the compiler's own text, as it prints it without kivo.
    plain = subprocess.run([program("kvi_generator"), str(src), str(tmp_path / "t.kvi")], capture_output=True,
                           text=True)
    assert plain.returncode == 1
    assert str(err) == plain.stderr.strip()
    assert not (tmp_path / "s.kvi").exists()


def test_relative_paths_are_taken_from_cwd(tmp_path: Path) -> None:
    (tmp_path / "ok.py").write_text("API('f')\ndef f():\n    return 1\n")
    (tmp_path / "out").mkdir()
    image = kivo.compile("ok.py", "out/ok.kvi", cwd=tmp_path, map=True)
    assert image.path == tmp_path / "out" / "ok.kvi" and image.path.exists()
    assert image.map_path == tmp_path / "out" / "ok.kvi.map"
    assert image.export_names == ("f",)
    (tmp_path / "bad.py").write_text("API('g')\n")
    with pytest.raises(kivo.CompileError) as e:
        kivo.compile("bad.py", cwd=tmp_path)
    assert (e.value.file, e.value.line) == (str(tmp_path / "bad.py"), 1)


def test_options_reach_the_compiler(tmp_path: Path) -> None:
    src = tmp_path / "c.py"
    src.write_text("from kivostack.constants import LIMIT\nAPI('f')\ndef f():\n    return LIMIT\n")
    image = kivo.compile(src, config={"LIMIT": 7})
    assert image.path == tmp_path / "c.kvi"
    assert kivo.Node(image).call("f") == 7
    image = kivo.compile(src, tmp_path / "c9.kvi", config=["LIMIT=9"])
    assert kivo.Node(image).call("f") == 9


SAMPLE = "\n".join([
    "some progress line",
    '{"severity": "warning", "file": "a.py", "line": 4, "function": "f", "message": "unused x",'
    ' "note": null, "text": "a.py:4: warning: unused x"}',
    '{"not": "a diagnostic"}',
    '{"severity": "error", "file": "a.py", "line": 9, "function": "g", "message": "bad thing",'
    ' "note": "try this", "text": "a.py:9: bad thing (a.py, function g())\\nnote: try this"}',
    '{"severity": "error", "file": null, "line": null, "function": null, "message": "second",'
    ' "note": null, "text": "second"}',
    "{broken json",
])


def test_json_diagnostics_are_read_from_a_fixed_sample() -> None:
    found = parse_diagnostics(SAMPLE)
    assert [d["severity"] for d in found] == ["warning", "error", "error"]
    err = compile_error(SAMPLE, found)
    assert (err.file, err.line, err.function, err.message, err.note) == ("a.py", 9, "g", "bad thing", "try this")
    assert str(err) == "a.py:9: bad thing (a.py, function g())\nnote: try this\nsecond"
    assert len(err.diagnostics) == 3
