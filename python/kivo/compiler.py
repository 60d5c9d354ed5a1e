"""Compiling scripts: kvi_generator run as a program, its diagnostics read as JSON."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Dict, Iterable, List, Mapping, Optional, Tuple, Union

from kivo.errors import CompileError, KivoError

PathLike = Union[str, "os.PathLike[str]"]


def program(name: str) -> str:
    """The path of one of the tool chain's programs (``kvi_generator``, ``kvi_sim``).

    Looked up in the folder the package was built or installed with, then in
    the folder the environment variable ``KIVO_BIN`` names, then on ``PATH``.
    """
    places: List[str] = []
    try:
        from kivo import _config
        places.append(_config.BIN_DIR)
    except ImportError:
        pass
    if os.environ.get("KIVO_BIN"):
        places.append(os.environ["KIVO_BIN"])
    for folder in places:
        candidate = os.path.join(folder, name)
        if os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which(name)
    if found is None:
        raise KivoError(f"cannot find {name}: not in {', '.join(places) or 'the package'}, "
                        "KIVO_BIN or PATH")
    return found


@dataclass(frozen=True)
class Image:
    """A compiled image file and what it holds.

    ``crc`` and ``size`` are the image's (its bytes deciphered and
    decompressed, as the debug information and the map name them);
    ``exports`` the exported function names (bytes, as the image holds
    them); ``hooks`` the hook names it registers; ``warnings`` the
    compiler's warnings, each as it printed it.
    """

    path: Path
    crc: int
    size: int
    name: str
    exports: Tuple[bytes, ...]
    hooks: Tuple[str, ...]
    warnings: Tuple[str, ...] = ()
    map_path: Optional[Path] = None
    debug_info_path: Optional[Path] = None

    @classmethod
    def read(cls, path: PathLike, warnings: Iterable[str] = ()) -> "Image":
        """The facts of an existing image file (kivo.ImageError when it is none)."""
        from kivo import _kivo
        p = Path(path)
        facts = _kivo.image_facts(str(p))
        map_path = Path(str(p) + ".map")
        dbg = Path(str(p) + ".dbg")
        return cls(path=p, crc=facts["crc"], size=facts["size"], name=facts["name"],
                   exports=tuple(facts["exports"]), hooks=tuple(facts["hooks"]), warnings=tuple(warnings),
                   map_path=map_path if map_path.exists() else None, debug_info_path=dbg if dbg.exists() else None)

    @property
    def export_names(self) -> Tuple[str, ...]:
        """The exported names as text (bytes that are no UTF-8 escaped)."""
        return tuple(n.decode("utf-8", "backslashreplace") for n in self.exports)


def parse_diagnostics(stderr: str) -> List[Dict[str, Any]]:
    """The JSON diagnostics among kvi_generator's standard error lines.

    Each is an object with ``severity``, ``file``, ``line``, ``function``,
    ``message``, ``note`` and ``text``; any other line is skipped.
    """
    found: List[Dict[str, Any]] = []
    for line in stderr.splitlines():
        line = line.strip()
        if not line.startswith("{"):
            continue
        try:
            d = json.loads(line)
        except ValueError:
            continue
        if isinstance(d, dict) and d.get("severity") in ("error", "warning") and "text" in d:
            found.append(d)
    return found


def compile_error(stderr: str, diagnostics: List[Dict[str, Any]]) -> CompileError:
    """The CompileError of a failed compile: the first error's fields, the text of all of them."""
    errors = [d for d in diagnostics if d.get("severity") == "error"]
    if not errors:
        # No diagnostic to read: the compiler's own lines as they came.
        text = "\n".join(line for line in stderr.splitlines() if line.strip()) or "kvi_generator failed"
        return CompileError(text, message=text, diagnostics=diagnostics)
    first = errors[0]
    text = "\n".join(d["text"].rstrip("\n") for d in errors)
    return CompileError(text, file=first.get("file"), line=first.get("line"), function=first.get("function"),
                        message=first.get("message", ""), note=first.get("note"), diagnostics=diagnostics)


def command(source: PathLike, output: PathLike, *, map: bool = False, debug_info: bool = False,
            replace: Union[Mapping[str, Any], Iterable[str]] = (), config: Union[Mapping[str, Any], Iterable[str]] = (),
            platform: Optional[str] = None, c_binaries: Optional[PathLike] = None) -> List[str]:
    """The kvi_generator command line for these options."""
    generator = program("kvi_generator")
    args = [generator, "--diagnostics=json"]
    if map:
        args.append("--map")
    if debug_info:
        args.append("--debug-info")
    if platform:
        args.append(f"--platform={platform}")
    if c_binaries:
        args.append(f"--c-binaries={os.fspath(c_binaries)}")
    for option, values in (("--replace", replace), ("--config", config)):
        items = [f"{k}={v}" for k, v in values.items()] if isinstance(values, Mapping) else list(values)
        args.extend(f"{option}={item}" for item in items)
    args.extend([os.fspath(source), os.fspath(output)])
    return args


def compile(source: PathLike, output: Optional[PathLike] = None, *, map: bool = False, debug_info: bool = False,
            replace: Union[Mapping[str, Any], Iterable[str]] = (), config: Union[Mapping[str, Any], Iterable[str]] = (),
            platform: Optional[str] = None, c_binaries: Optional[PathLike] = None,
            cwd: Optional[PathLike] = None) -> Image:
    """Compiles a script with kvi_generator into an image.

    ``output`` defaults to the source's name with ``.kvi``. ``map`` and
    ``debug_info`` write ``OUTPUT.map`` and ``OUTPUT.dbg`` beside it (a
    NodeFault then names script files and lines). ``replace`` and
    ``config`` are ``{"NAME": "VALUE"}`` or ``["NAME=VALUE", ...]`` as the
    options ``--replace``/``--config`` take them; ``c_binaries`` the
    toolchain folder for native C imports. Relative paths are taken from
    ``cwd`` (default: the current folder), as the compiler is run there.

    Raises kivo.CompileError when the compiler refuses the script.
    """
    base = Path(cwd) if cwd is not None else Path.cwd()
    src = Path(source)
    out = Path(output) if output is not None else src.with_suffix(".kvi")
    args = command(src, out, map=map, debug_info=debug_info, replace=replace, config=config, platform=platform,
                   c_binaries=c_binaries)
    done = subprocess.run(args, cwd=base, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace")
    diagnostics = parse_diagnostics(done.stderr)
    if done.returncode != 0:
        raise compile_error(done.stderr, diagnostics)
    warnings = [d["text"].rstrip("\n") for d in diagnostics if d.get("severity") == "warning"]
    return Image.read(out if out.is_absolute() else base / out, warnings)
