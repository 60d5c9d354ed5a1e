"""The mesh example's tests: two sensors, a relay and the gateway on one clock."""
import json
from pathlib import Path

import pytest

import kivo

HERE = Path(__file__).parent
SENSOR, OTHER_SENSOR, RELAY, GATEWAY = "00.00.01", "00.00.02", "00.00.03", "00.00.04"


@pytest.fixture
def mesh(kivo_compile):
    spec = json.loads((HERE / "mesh.json").read_text())
    images = {name: kivo_compile(f"{name}.py").path for name in ("sensor", "relay", "gateway")}
    for node in spec["nodes"]:
        node["image"] = str(images[Path(node["image"]).stem])
    return kivo.Mesh(spec)


def test_the_readme_run(mesh):
    mesh.run(ms=10000)
    assert mesh[RELAY].output == "relay up on channel 0\n"
    assert mesh[GATEWAY].output == "gateway up\n"
    assert mesh[SENSOR].output == "gateway heard 8 readings, mean 23\n"
    assert mesh[OTHER_SENSOR].output == "gateway heard 9 readings, mean 24\n"


def test_readings_reach_the_gateway_through_the_relay(mesh):
    mesh.run(ms=1100)
    delivered = mesh[GATEWAY].events("delivered")
    assert {e.fields["from"] for e in delivered} == {SENSOR, OTHER_SENSOR}
    assert all(e.fields["hops"] == 2 and e.fields["name"] == "report" for e in delivered)


def test_nothing_arrives_while_the_link_is_down(mesh):
    mesh.run(ms=500)
    mesh.link_down(RELAY, GATEWAY)
    mesh.run(ms=3000)
    assert mesh[GATEWAY].events("delivered") == []
    mesh.link_up(RELAY, GATEWAY)
    mesh.run(ms=1000)
    assert mesh[GATEWAY].events("delivered")


def test_calls_and_nv_of_one_node(mesh):
    mesh.run(ms=10)
    assert mesh[SENSOR].nv[10] == 20
    mesh[SENSOR].call("answer", 3, 4)
    assert mesh[SENSOR].output == "gateway heard 3 readings, mean 4\n"
    with pytest.raises(KeyError):
        mesh["00.00.09"]
