"""thermostat.py's tests: run with `python3 -m pytest examples/thermostat`."""
import pytest

import kivo


@pytest.fixture
def node(kivo_compile):
    return kivo.Node(kivo_compile("thermostat.py"))


@pytest.mark.parametrize("asked,kept", [(210, 210), (100, 180), (300, 230), (180, 180), (230, 230)])
def test_the_target_stays_within_the_limits(node, asked, kept):
    assert node.call("set_target", asked) == kept


def test_it_heats_below_the_target_and_stops_above_it(node):
    node.adc(0, 190)
    node.adc(1, 194)
    node.run(ms=100)
    assert node.pin(12) is True
    node.adc(0, 260)
    node.adc(1, 250)
    node.run(ms=100)
    assert node.pin(12) is False
    assert [e.args for e in node.events("writePin")] == [(12, True), (12, False)]


def test_it_keeps_heating_inside_the_band(node):
    node.adc(0, 198)
    node.adc(1, 198)
    node.run(ms=100)
    node.adc(0, 204)
    node.adc(1, 204)  # above the target, not above target + 5
    node.run(ms=100)
    assert node.pin(12) is True


def test_status_prints_and_reports_the_last_reading(node):
    node.adc(0, 200)
    node.adc(1, 210)
    node.run(ms=100)
    assert node.call("status") == "51dC"
    assert node.output == "target  200  heating  False\n"
