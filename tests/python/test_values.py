"""Values between Python and the node: every kind both ways, the node's limits on both sides."""
from __future__ import annotations

import pytest

import kivo
from conftest import DATA


@pytest.fixture(scope="module")
def node(tmp_path_factory: pytest.TempPathFactory) -> kivo.Node:
    image = kivo.compile(DATA / "values.py", tmp_path_factory.mktemp("values") / "values.kvi")
    return kivo.Node(image)


ROUND_TRIPS = [
    None, True, False, 0, 1, -1, 32767, -32768,
    "", "text", "a\tb\nc\x00", "x" * 255,
    b"\x01\x02\xff", b"\x7f" * 255,
    (), (1,), (1, "ab", None, (True, b"\x05")), tuple(range(255)),
    [], [0, 1, 255], [7] * 255,
]


@pytest.mark.parametrize("value", ROUND_TRIPS, ids=repr)
def test_values_come_back_as_they_went(node: kivo.Node, value: object) -> None:
    back = node.call("echo", value)
    assert back == value
    assert type(back) is type(value)


@pytest.mark.parametrize("given,expected", [
    (bytearray(b"ab"), "ab"),       # bytes that read as text come back as str
    (b"plain", "plain"),
    ("é", b"\xc3\xa9"),            # text goes in as UTF-8; non-ASCII bytes come back as bytes
])
def test_str_and_bytes_come_back_by_content(node: kivo.Node, given: object, expected: object) -> None:
    assert node.call("echo", given) == expected


def test_lengths_count_bytes(node: kivo.Node) -> None:
    assert node.call("length", "é") == 2
    assert node.call("length", [1, 2, 3]) == 3


@pytest.mark.parametrize("value,error,words", [
    (32768, ValueError, "32768 does not fit the node's 16-bit int"),
    (-32769, ValueError, "-32769 does not fit"),
    (2 ** 70, ValueError, "does not fit the node's 16-bit int"),
    ("x" * 256, ValueError, "too long for the node: 256 bytes"),
    ("é" * 128, ValueError, "256 bytes"),
    (tuple(range(256)), ValueError, "256 items"),
    ([0] * 256, ValueError, "256 items"),
    ([1, 256], ValueError, "item 1 is not an int 0..255"),
    ([-1], ValueError, "item 0 is not an int 0..255"),
    (["a"], ValueError, "item 0 is not an int 0..255"),
    ((1, (2, 40000)), ValueError, "argument 1 of echo item 1 item 1 40000 does not fit"),
    (1.5, TypeError, "1.5 has no node value"),
    ({1: 2}, TypeError, "has no node value"),
])
def test_values_that_do_not_fit_are_refused_by_name(node: kivo.Node, value: object, error: type,
                                                    words: str) -> None:
    with pytest.raises(error) as e:
        node.call("echo", value)
    assert "argument 1 of echo" in str(e.value)
    assert words in str(e.value)


def test_references_print_as_the_analyser_names_them(node: kivo.Node) -> None:
    f = node.call("func_ref")
    assert (f.kind, f.name) == ("function", "echo")
    assert repr(f) == str(f) == f"'script-func @ {f.number} (echo)'"
    b = node.call("builtin_ref")
    assert (b.kind, b.name) == ("builtin", "len")
    assert str(b) == f"'built-in: {b.number} (len)'"
    # Passed back in, they are the same node values.
    assert node.call("echo", f) == f
    assert node.call("echo", b) == b
    assert len({f, node.call("func_ref")}) == 1


def test_text_with_control_bytes_comes_back_as_bytes(node: kivo.Node) -> None:
    assert node.call("raw_bytes") == b"\x01ab"
