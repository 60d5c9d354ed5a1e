"""kivo.Node: time, inputs, calls, NV parameters, output and events of one node."""
from __future__ import annotations

import json
from pathlib import Path

import pytest

import kivo


def test_startup_runs_first_and_timers_follow_the_clock(node: kivo.Node) -> None:
    assert node.time_ms == 0 and node.output == ""
    node.run(ms=1000)
    assert node.output == "up\n"
    assert node.time_ms == 1000
    assert node.call("ticks") == 10
    node.run(ms=250)
    assert (node.time_ms, node.call("ticks")) == (1250, 12)


def test_a_call_before_any_run_starts_the_node(node: kivo.Node) -> None:
    assert node.call("ticks") == 0
    assert node.output == "up\n"


def test_gpin_sets_the_pin_and_runs_the_hook(node: kivo.Node) -> None:
    node.run(ms=10)
    node.gpin(7, True)
    assert node.pin(7) is True
    assert node.call("level", 7) is True
    assert node.call("edges") == 1
    assert node.pin(1) is True  # the handler's writePin
    assert node.output.endswith("edge 7 True\n")


def test_set_pin_and_adc_change_what_the_script_reads_without_a_hook(node: kivo.Node) -> None:
    node.set_pin(3, True)
    node.adc(2, 512)
    assert node.call("level", 3) is True
    assert node.call("reading", 2) == 512
    assert node.call("reading", 0) == 0
    assert node.call("edges") == 0
    with pytest.raises(ValueError, match="ADC reading 70000"):
        node.adc(0, 70000)


def test_stdin_runs_its_hook(node: kivo.Node) -> None:
    node.stdin(b"hello")
    assert node.call("last_text") == "hello"


def test_rpc_names_its_source_and_is_logged_as_an_input(node: kivo.Node) -> None:
    assert node.rpc("caller") == b"\x00\x00\x02"
    assert node.rpc("caller", source=b"\x00\x00\x05") == b"\x00\x00\x05"
    assert node.call("caller") == b"\x00\x00\x02"  # the source holds for that call only
    assert node.rpc("add", 2, 3) == 5
    rpcs = node.events("rpc")
    assert [e.fields for e in rpcs][-1] == {"name": "add", "args": [2, 3], "result": 5}
    with pytest.raises(ValueError, match="no node address"):
        node.rpc("caller", source=b"\x01")


def test_nv_parameters_are_a_mapping_the_script_shares(node_image: kivo.Image) -> None:
    node = kivo.Node(node_image, nv={20: "start", 8: 3})
    assert node.call("load") == "start"
    node.call("save", (1, b"\xff"))
    assert node.nv[20] == (1, b"\xff")
    node.nv[20] = 42
    assert node.call("load") == 42
    del node.nv[20]
    assert node.call("load") is None
    assert dict(node.nv) == {8: 3}
    with pytest.raises(KeyError):
        node.nv[20]
    with pytest.raises(ValueError, match="NV parameter 5"):
        node.nv[5] = 99999


def test_events_record_built_in_calls_and_inputs_in_order(node: kivo.Node) -> None:
    node.run(ms=100)
    node.gpin(4, False)
    writes = node.events("writePin")
    assert [(e.ms, e.args, e.result) for e in writes] == [(100, (1, False), None)]
    kinds = [e.call or e.input for e in node.events()]
    assert kinds == ["gpin", "writePin"]
    assert node.events("gpin")[0].fields == {"pin": 4, "level": False}


@pytest.mark.parametrize("as_file", [False, True], ids=["dict", "file"])
def test_a_scenario_feeds_its_inputs_on_time(node_image: kivo.Image, tmp_path: Path, as_file: bool) -> None:
    scenario = {"gpin": [[250, 7, True]], "adc": {"1": [[0, 33]]}, "stdin": [[300, "typed"]],
                "nv": {"20": "from file"}}
    if as_file:
        path = tmp_path / "s.json"
        path.write_text(json.dumps(scenario))
        node = kivo.Node(node_image.path, scenario=path)
    else:
        node = kivo.Node(node_image, scenario=scenario)
    node.run(ms=200)
    assert node.call("edges") == 0
    node.run(ms=200)
    assert node.call("edges") == 1
    assert node.call("reading", 1) == 33
    assert node.call("last_text") == "typed"
    assert node.call("load") == "from file"


def test_unknown_functions_and_bad_files_are_plain_errors(node: kivo.Node, node_image: kivo.Image,
                                                          tmp_path: Path) -> None:
    with pytest.raises(kivo.NodeError, match="exports no function nope .it exports: .*ticks"):
        node.call("nope")
    junk = tmp_path / "junk.kvi"
    junk.write_bytes(b"not an image")
    with pytest.raises(kivo.ImageError, match="junk.kvi"):
        kivo.Node(junk)
    with pytest.raises(kivo.ScenarioError, match="gpin"):
        kivo.Node(node_image, scenario={"gpin": "soon"})
    with pytest.raises(ValueError, match="forward"):
        node.run(ms=-1)


def test_max_steps_bounds_a_run(tmp_path: Path) -> None:
    src = tmp_path / "spin.py"
    src.write_text("API('spin')\ndef spin():\n    while True:\n        pass\n")
    node = kivo.Node(kivo.compile(src), max_steps=500)
    with pytest.raises(kivo.NodeFault) as e:
        node.call("spin")
    assert e.value.reason == "step limit exceeded"


def test_image_facts(node_image: kivo.Image) -> None:
    assert node_image.name == "node"
    assert b"ticks" in node_image.exports and "boom" in node_image.export_names
    assert set(node_image.hooks) == {"HOOK_STARTUP", "HOOK_GPIN", "HOOK_100MS", "HOOK_STDIN"}
    assert node_image.debug_info_path is not None and node_image.map_path is None
    again = kivo.Image.read(node_image.path)
    assert (again.crc, again.size) == (node_image.crc, node_image.size)
