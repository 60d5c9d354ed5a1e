"""doorbell.py's tests: run with `python3 -m pytest examples/doorbell`."""
import kivo

GATEWAY = b"\x00\x00\x01"


def test_a_press_rings_the_buzzer_and_tells_the_gateway(kivo_compile):
    node = kivo.Node(kivo_compile("doorbell.py"))
    node.run(ms=400)
    node.gpin(4, False)
    assert [e.args for e in node.events("writePin")] == [(3, 1), (3, 0), (3, 1)]
    assert [e.args for e in node.events("rpc")] == [(GATEWAY, "rang", 1)]


def test_bell_ignores_releases_and_other_pins(kivo_compile):
    node = kivo.Node(kivo_compile("doorbell.py"))
    assert node.call("bell", 4, True) is False
    assert node.call("bell", 9, False) is False
    assert node.call("bell", 4, False) is True
    assert node.events("rpc")[-1].args == (GATEWAY, "rang", 1)


def test_silence_resets_the_count(kivo_compile):
    node = kivo.Node(kivo_compile("doorbell.py"))
    node.gpin(4, False)
    node.gpin(4, False)
    assert node.events("rpc")[-1].args[2] == 2
    node.rpc("silence", source=GATEWAY)
    assert node.events("writePin")[-1].args == (3, False)
    node.gpin(4, False)
    assert node.events("rpc")[-1].args[2] == 1
