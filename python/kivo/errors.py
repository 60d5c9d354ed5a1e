"""The exceptions of the kivo package."""
from __future__ import annotations

from typing import Any, Dict, List, Optional


class KivoError(Exception):
    """Base of every error the kivo package raises."""


class CompileError(KivoError):
    """kvi_generator refused a script.

    ``str()`` is the compiler's own text (``FILE:LINE: in FUNCTION: ...``);
    the fields are those of the first error: ``file``, ``line``,
    ``function``, ``message`` and ``note`` (each None where the compiler
    names none). ``diagnostics`` holds every error and warning reported.
    """

    def __init__(self, text: str, *, file: Optional[str] = None, line: Optional[int] = None,
                 function: Optional[str] = None, message: str = "", note: Optional[str] = None,
                 diagnostics: Optional[List[Dict[str, Any]]] = None) -> None:
        super().__init__(text)
        self.text = text
        self.file = file
        self.line = line
        self.function = function
        self.message = message or text
        self.note = note
        self.diagnostics = list(diagnostics or [])

    def __str__(self) -> str:
        return self.text


class ImageError(KivoError):
    """A file is no image the simulator can run (unreadable, another key, a bad CRC or layout)."""


class ScenarioError(KivoError, ValueError):
    """A scenario (a file or a dict) does not have the scenario file's shape."""


class NodeError(KivoError):
    """A request the node cannot take: a function the image does not export."""


class NodeFault(KivoError):
    """The node's script faulted; the node carries on with the next input or ms.

    ``str()`` is the node traceback kvi_sim prints: with debug information
    (``kvi_generator -g``, the ``.dbg`` beside the image) the script's files,
    lines and the faulting function's locals, else the node offset.
    Fields: ``reason`` (as docs/node-vm.md words it), ``function``,
    ``offset`` and ``instruction`` of the fault; ``file`` and ``line`` of the
    innermost frame (None without debug information); ``stack``, the call
    stack outermost first, each frame a dict of function, offset, file, line
    and the source text; ``time_ms``, when it happened.
    """

    def __init__(self, report: str, *, reason: str = "", function: str = "", offset: int = 0,
                 instruction: str = "", stack: Optional[List[Dict[str, Any]]] = None,
                 time_ms: int = 0) -> None:
        super().__init__(report)
        self.report = report
        self.reason = reason
        self.function = function
        self.offset = offset
        self.instruction = instruction
        self.stack = list(stack or [])
        self.time_ms = time_ms
        inner = self.stack[-1] if self.stack else {}
        self.file: Optional[str] = inner.get("file")
        self.line: Optional[int] = inner.get("line")

    def __str__(self) -> str:
        return self.report.rstrip("\n")
