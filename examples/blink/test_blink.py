"""blink.py's tests: run with `python3 -m pytest examples/blink` (see README)."""
from pathlib import Path

import kivo

HERE = Path(__file__).parent


def test_a_button_press_is_counted(kivo_compile):
    node = kivo.Node(kivo_compile("blink.py", debug_info=True))
    node.run(ms=1000)
    node.gpin(7, False)  # pressed: the pull-up reads low
    node.run(ms=50)
    assert node.call("get_count") == 1
    assert [e.args for e in node.events("writePin")][-1] == (5, True)
    assert node.output == "blink ready\npresses:  1\n"


def test_releasing_the_button_counts_nothing(kivo_compile):
    node = kivo.Node(kivo_compile("blink.py"))
    node.gpin(7, True)
    node.gpin(5, False)  # another pin
    assert node.call("get_count") == 0


def test_the_led_toggles_every_second(kivo_compile):
    node = kivo.Node(kivo_compile("blink.py"))
    node.run(ms=3000)
    assert [(e.ms, e.args) for e in node.events("writePin")] == [
        (1000, (5, True)), (2000, (5, False)), (3000, (5, True))]
    assert node.pin(5) is True


def test_reset_count_returns_the_old_count(kivo_compile):
    node = kivo.Node(kivo_compile("blink.py"))
    for _ in range(3):
        node.gpin(7, False)
    assert node.call("reset_count") == 3
    assert node.call("get_count") == 0


def test_blink_now_plays_the_pattern_three_times(kivo_compile):
    node = kivo.Node(kivo_compile("blink.py"))
    assert node.call("blink_now") == 3
    levels = [e.args[1] for e in node.events("writePin")]
    assert levels == [1, 0, 1, 1, 0] * 3


def test_describe_reads_the_device_name(kivo_compile):
    node = kivo.Node(kivo_compile("blink.py"), nv={8: "porch"})
    assert node.rpc("describe") == "0"
    assert node.output.endswith("porch  pin  5  magic  4\n")


def test_the_readme_scenario(kivo_compile):
    node = kivo.Node(kivo_compile("blink.py"), scenario=HERE / "scenario.json")
    node.run(ms=3000)
    assert node.call("get_count") == 2
    assert node.output == "blink ready\npresses:  1\nporch  pin  5  magic  4\npresses:  2\n"

