"""One simulated node: kivo.Node."""
from __future__ import annotations

import json
import os
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, Iterator, List, Mapping, MutableMapping, Optional, Tuple, Union

from kivo import _kivo
from kivo.compiler import Image

Reference = _kivo.Reference
Reference.__module__ = "kivo"

#: What a node value is in Python: None, bool, int (16 bits), str or bytes
#: (at most 255 bytes; a str goes in as UTF-8 and comes out as str when its
#: bytes read as text), tuple (at most 255 items), list (a byte list: ints
#: 0..255), or a kivo.Reference to a function or built-in.
NodeValue = Any

ScenarioLike = Union[None, str, "os.PathLike[str]", Mapping[str, Any]]


@dataclass(frozen=True)
class Event:
    """One recorded happening of a run, as ``kvi_sim --events`` logs it.

    A built-in call has ``call`` (its name), ``args`` (a tuple of node
    values) and ``result``; native code also ``native_address``. An input
    (a pin, ADC reading, gpin edge, incoming rpc, stdin text, NV value) has
    ``input`` (its kind) and ``fields`` (the log's other keys); its
    ``call`` is None. ``node`` is the address in a mesh run.
    """

    ms: int
    call: Optional[str]
    args: Tuple[NodeValue, ...] = ()
    result: NodeValue = None
    input: Optional[str] = None
    fields: Dict[str, Any] = field(default_factory=dict)
    native_address: Optional[int] = None
    node: Optional[str] = None


def events_of(raw: List[tuple], node: Optional[str] = None) -> List[Event]:
    out = []
    for ms, call, kind, args, result, native, fields in raw:
        out.append(Event(ms=ms, call=call, args=args, result=result, input=kind,
                         fields=json.loads(fields) if fields else {}, native_address=native, node=node))
    return out


def scenario_text(scenario: ScenarioLike) -> Tuple[str, str]:
    """The scenario as JSON text and the name errors give it."""
    if scenario is None:
        return "", "scenario"
    if isinstance(scenario, Mapping):
        return json.dumps(scenario), "scenario"
    path = os.fspath(scenario)
    with open(path, encoding="utf-8") as f:
        return f.read(), path


class NvParams(MutableMapping[int, NodeValue]):
    """The node's NV parameters by id, as loadNvParam reads and saveNvParam leaves them."""

    def __init__(self, native: Any) -> None:
        self._n = native

    def __getitem__(self, id: int) -> NodeValue:
        return self._n.nv_get(id)

    def __setitem__(self, id: int, value: NodeValue) -> None:
        self._n.nv_set(id, value)

    def __delitem__(self, id: int) -> None:
        if not self._n.nv_del(id):
            raise KeyError(id)

    def __iter__(self) -> Iterator[int]:
        return iter(self._n.nv_ids())

    def __len__(self) -> int:
        return len(self._n.nv_ids())

    def __repr__(self) -> str:
        return repr(dict(self))


class Node:
    """A Kivo node running an image in the simulator, on a virtual clock.

    HOOK_STARTUP runs at 0 ms on the first ``run``, ``call``, ``rpc``,
    ``gpin`` or ``stdin``; ``run(ms=...)`` then advances the clock, running
    the timer hooks and the scenario's inputs as they fall due. Inputs given
    through the methods happen at the current time and are recorded as the
    scenario's are. A script fault raises kivo.NodeFault and leaves the node
    able to go on (as a real node goes on with its next hook).

    ``image`` is a kivo.Image or the path of a ``.kvi`` file (its ``.dbg``
    beside it is read when there is one); ``scenario`` a scenario file's
    path or the same as a dict; ``seed`` seeds random(); ``max_steps`` bounds
    the instructions of one hook run or call; ``nv`` gives NV parameters at
    start (over the scenario's).
    """

    def __init__(self, image: Union[Image, str, "os.PathLike[str]"], *, scenario: ScenarioLike = None,
                 seed: int = 1, max_steps: int = 1_000_000, nv: Optional[Mapping[int, NodeValue]] = None) -> None:
        path = image.path if isinstance(image, Image) else Path(image)
        text, name = scenario_text(scenario)
        self.image_path = Path(path)
        self._n = _kivo.NativeNode(os.fspath(path), text, name, dict(nv or {}), seed, max_steps)
        self.nv = NvParams(self._n)
        # The hot path of a test goes to the simulator without a Python frame.
        self.call = self._n.call  # type: ignore[method-assign]
        #: A problem with the image's debug information (it was not used), or "".
        self.debug_info_warning: str = self._n.warning()

    def run(self, ms: int) -> None:
        """Advances virtual time by ``ms``, running what falls due (HOOK_STARTUP first on the first run)."""
        if ms < 0:
            raise ValueError(f"run(ms={ms}): time runs forward only")
        self._n.run(ms)

    def call(self, name: str, *args: NodeValue) -> NodeValue:
        """Calls the exported function ``name`` now and returns its result (as ``kvi_sim --call``)."""
        return self._n.call(name, *args)

    def rpc(self, name: str, *args: NodeValue, source: Union[bytes, str, None] = None) -> NodeValue:
        """An incoming rpc of ``name`` from ``source`` (3 address bytes; default ``b'\\x00\\x00\\x02'``).

        Recorded as an rpc input; rpcSourceAddr() answers ``source`` during the call.
        """
        return self._n.rpc(name, args, source)

    def pin(self, n: int) -> bool:
        """The level of pin ``n`` (as readPin sees it: set by inputs or by writePin)."""
        return self._n.pin(n)

    def set_pin(self, n: int, level: bool) -> None:
        """Sets pin ``n`` to ``level`` now; no hook runs (``gpin`` is an edge that does)."""
        self._n.set_pin(n, bool(level))

    def adc(self, channel: int, value: int) -> None:
        """What readAdc(channel) reads from now on."""
        self._n.adc(channel, value)

    def gpin(self, pin: int, level: bool) -> None:
        """An input edge: sets the pin and runs the HOOK_GPIN handler with (pin, level)."""
        self._n.gpin(pin, bool(level))

    def stdin(self, data: Union[str, bytes]) -> None:
        """Received text: runs the HOOK_STDIN handler with it."""
        self._n.stdin(data)

    @property
    def output(self) -> str:
        """Everything the script printed so far."""
        return self._n.output()

    @property
    def time_ms(self) -> int:
        """The virtual time now, in ms."""
        return self._n.time_ms()

    def events(self, name: Optional[str] = None) -> List[Event]:
        """The recorded events so far; with ``name``, only the calls of that built-in or inputs of that kind."""
        all_events = events_of(self._n.events(0))
        if name is None:
            return all_events
        return [e for e in all_events if e.call == name or e.input == name]

    def __repr__(self) -> str:
        return f"<kivo.Node {self.image_path.name} at {self.time_ms} ms>"
