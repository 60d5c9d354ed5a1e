"""cmake --install lays out a package that imports and finds its own programs."""
from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import kivo

SCRIPT = """
import sys, kivo
image = kivo.compile(sys.argv[1], sys.argv[2])
print(kivo.__file__)
print(kivo.compiler.program("kvi_generator"))
print(kivo.Node(image).call("f"))
"""


def test_an_install_imports_and_runs_its_own_programs(tmp_path: Path) -> None:
    build = Path(kivo.__file__).resolve().parents[2]
    assert (build / "CMakeCache.txt").is_file(), f"kivo is not from a build tree: {kivo.__file__}"
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stderr
    site = prefix / "lib" / "python3" / "dist-packages"
    assert f"kivo Python package: {site / 'kivo'}" in done.stdout
    src = tmp_path / "s.py"
    src.write_text("API('f')\ndef f():\n    return 41 + 1\n")
    env = {k: v for k, v in os.environ.items() if k not in ("KIVO_BIN", "KIVO_PACKAGE_ROOT")}
    env["PYTHONPATH"] = str(site)
    env["PATH"] = "/usr/bin:/bin"
    run = subprocess.run([sys.executable, "-c", SCRIPT, str(src), str(tmp_path / "s.kvi")], env=env,
                         cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == [str(site / "kivo" / "__init__.py"), str(prefix / "bin" / "kvi_generator"),
                                       "42"]
