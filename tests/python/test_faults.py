"""kivo.NodeFault: the node traceback kvi_sim prints, with and without debug information."""
from __future__ import annotations

from pathlib import Path

import pytest

import kivo
from conftest import DATA


def test_fault_with_debug_information_names_script_lines(node: kivo.Node) -> None:
    node.run(ms=10)
    with pytest.raises(kivo.NodeFault) as e:
        node.call("boom", 0)
    f = e.value
    assert f.reason == "division by zero"
    assert f.function == "divide"
    assert (Path(f.file).name, f.line) == ("node.py", 69)
    assert [(fr["function"], fr["line"]) for fr in f.stack] == [("boom", 73), ("divide", 69)]
    assert f.stack[-1]["text"] == "return part / by"
    assert f.time_ms == 10
    text = str(f)
    assert text.startswith("Traceback (node call stack):\n")
    assert 'line 69, in divide\n    return part / by\n' in text
    assert "fault: division by zero (INPLACE_DIVIDE at node offset" in text
    assert "locals of divide: x = 7, by = 0, part = 8" in text
    # The node goes on after a fault.
    assert node.call("add", 1, 2) == 3


def test_fault_without_debug_information_names_the_node_offset(tmp_path: Path) -> None:
    image = kivo.compile(DATA / "node.py", tmp_path / "plain.kvi")
    node = kivo.Node(image)
    with pytest.raises(kivo.NodeFault) as e:
        node.call("boom", 0)
    f = e.value
    assert (f.file, f.line) == (None, None)
    # Without debug information the image names only exported functions.
    assert f.function.startswith("ANONYMOUS @ ") and f.instruction == "INPLACE_DIVIDE"
    assert str(f) == (f"fault in {f.function} at {f.offset} (INPLACE_DIVIDE): division by zero "
                      "(compile with -g for source lines)")
    assert [fr["file"] for fr in f.stack] == [None, None]


def test_fault_in_a_mesh_node_names_script_lines(node_image: kivo.Image) -> None:
    mesh = kivo.Mesh({"nodes": [{"address": "00.00.01", "image": str(node_image.path)},
                                {"address": "00.00.02", "image": str(node_image.path)}],
                      "links": [{"a": "00.00.01", "b": "00.00.02", "latency_ms": 5}]})
    mesh.run(ms=10)
    with pytest.raises(kivo.NodeFault) as e:
        mesh["00.00.02"].call("boom", 0)
    f = e.value
    assert (Path(f.file).name, f.line, f.function) == ("node.py", 69, "divide")
    assert [(fr["function"], fr["line"]) for fr in f.stack] == [("boom", 73), ("divide", 69)]
    assert mesh["00.00.01"].call("add", 1, 2) == 3
