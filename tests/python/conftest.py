"""Shared set-up of the package's tests."""
from __future__ import annotations

from pathlib import Path

import pytest

import kivo

DATA = Path(__file__).parent / "data"

@pytest.fixture(scope="session")
def node_image(tmp_path_factory: pytest.TempPathFactory) -> kivo.Image:
    """data/node.py compiled with debug information."""
    out = tmp_path_factory.mktemp("node")
    return kivo.compile(DATA / "node.py", out / "node.kvi", debug_info=True)


@pytest.fixture
def node(node_image: kivo.Image) -> kivo.Node:
    return kivo.Node(node_image)
