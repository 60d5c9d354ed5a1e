"""pytest support for node scripts: the ``kivo_compile`` fixture and readable node faults.

Enable it with ``-p kivo.pytest_plugin`` on the command line or
``pytest_plugins = ["kivo.pytest_plugin"]`` in the top conftest.py.
"""
from __future__ import annotations

import hashlib
import json
import os
import shutil
from pathlib import Path
from typing import Any, Callable, Dict

import pytest

import kivo
from kivo.compiler import command
from kivo.errors import CompileError, NodeFault

# Compiled images by the content of what went in: one compile per source and
# options in a session.
_cache_stash = pytest.StashKey[Dict[str, kivo.Image]]()


def _cache_key(source: Path, options: Dict[str, Any]) -> str:
    h = hashlib.sha256()
    h.update(source.read_bytes())
    # Imported modules and C files beside the script change the image too.
    for sibling in sorted(source.parent.iterdir()):
        if sibling != source and sibling.suffix in (".py", ".c", ".h") and sibling.is_file():
            h.update(sibling.name.encode())
            h.update(sibling.read_bytes())
    h.update(json.dumps(options, sort_keys=True, default=str).encode())
    h.update(" ".join(command(source, "out.kvi", **options)[:1]).encode())
    return h.hexdigest()[:20]


class _Compiler:
    def __init__(self, request: pytest.FixtureRequest, folder: Path, cache: Dict[str, kivo.Image]) -> None:
        self._base = Path(request.path).parent
        self._folder = folder
        self._cache = cache

    def __call__(self, path: "str | os.PathLike[str]", **options: Any) -> kivo.Image:
        """Compiles ``path`` (relative to the test file) with kivo.compile's options into a temporary folder."""
        __tracebackhide__ = True
        source = Path(path)
        if not source.is_absolute():
            source = self._base / source
        if "output" in options or "cwd" in options:
            raise TypeError("kivo_compile chooses the output itself; use kivo.compile for output= or cwd=")
        key = _cache_key(source, options)
        image = self._cache.get(key)
        if image is not None:
            return image
        out_dir = self._folder / key
        if out_dir.exists():
            shutil.rmtree(out_dir)
        out_dir.mkdir(parents=True)
        # The source beside its image, so a .dbg finds it for tracebacks.
        try:
            image = kivo.compile(source, out_dir / (source.stem + ".kvi"), cwd=source.parent, **options)
        except CompileError as e:
            pytest.fail(f"{source.name} did not compile:\n{e}", pytrace=False)
        self._cache[key] = image
        return image


@pytest.fixture(scope="session")
def _kivo_compile_folder(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return tmp_path_factory.mktemp("kivo_images")


@pytest.fixture
def kivo_compile(request: pytest.FixtureRequest, _kivo_compile_folder: Path) -> Callable[..., kivo.Image]:
    """``kivo_compile(path, **options) -> kivo.Image``: compiles a script for the test.

    ``path`` is taken relative to the requesting test file; ``options`` are
    kivo.compile's (``debug_info=True`` for tracebacks with script lines).
    The image goes into a temporary folder; the same source and options
    compile once per session. A script that does not compile fails the test
    with the compiler's own ``FILE:LINE:`` text.
    """
    cache = request.config.stash.setdefault(_cache_stash, {})
    return _Compiler(request, _kivo_compile_folder, cache)



@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Any:
    outcome = yield
    report = outcome.get_result()
    excinfo = call.excinfo
    if report.failed and excinfo is not None and isinstance(excinfo.value, NodeFault):
        # The node's traceback, in the script's terms, under the Python one.
        fault = excinfo.value
        where = f"{fault.file}:{fault.line}" if fault.file else f"{fault.function} at node offset {fault.offset}"
        report.longrepr = f"{report.longrepr}\n\nkivo.NodeFault at {where}:\n{fault}"
