"""A network of simulated nodes on one clock: kivo.Mesh."""
from __future__ import annotations

import json
import os
from pathlib import Path
from typing import Any, Dict, Iterator, List, Mapping, Optional, Union

from kivo import _kivo
from kivo.node import Event, NodeValue, NvParams


def _event(d: Dict[str, Any]) -> Event:
    args = d.pop("args", [])
    return Event(ms=d.pop("ms"), call=d.pop("call", None) if "packet" not in d else None,
                 args=tuple(args) if isinstance(args, list) else (args,), result=d.pop("result", None),
                 input=d.pop("input", None), native_address=d.pop("address", None), node=d.pop("node", None),
                 fields=d)


class _MeshNv(NvParams):
    def __init__(self, native: Any, address: str) -> None:
        self._m, self._a = native, address

    def __getitem__(self, id: int) -> NodeValue:
        return self._m.nv_get(self._a, id)

    def __setitem__(self, id: int, value: NodeValue) -> None:
        self._m.nv_set(self._a, id, value)

    def __delitem__(self, id: int) -> None:
        if not self._m.nv_del(self._a, id):
            raise KeyError(id)

    def __iter__(self) -> Iterator[int]:
        return iter(self._m.nv_ids(self._a))

    def __len__(self) -> int:
        return len(self._m.nv_ids(self._a))


class MeshNode:
    """One node of a kivo.Mesh, by its address: the per-node access of kivo.Node.

    Calls and inputs happen at the mesh's current time; what the script sends
    goes out on the radio when the mesh runs on. Events are as the mesh's
    event log holds them (JSON values: tuples and byte lists as lists).
    """

    def __init__(self, mesh: "Mesh", address: str) -> None:
        self._mesh = mesh
        self._m = mesh._m
        self.address = address
        self.nv = _MeshNv(self._m, address)

    def call(self, name: str, *args: NodeValue) -> NodeValue:
        """Calls an exported function of this node now and returns its result."""
        return self._m.call(self.address, name, *args)

    def pin(self, n: int) -> bool:
        """The level of pin ``n``."""
        return self._m.pin(self.address, n)

    def set_pin(self, n: int, level: bool) -> None:
        """Sets pin ``n`` now; no hook runs."""
        self._m.set_pin(self.address, n, bool(level))

    def adc(self, channel: int, value: int) -> None:
        """What readAdc(channel) reads from now on."""
        self._m.adc(self.address, channel, value)

    def gpin(self, pin: int, level: bool) -> None:
        """An input edge: sets the pin and runs the HOOK_GPIN handler."""
        self._m.gpin(self.address, pin, bool(level))

    def stdin(self, data: Union[str, bytes]) -> None:
        """Received text for the HOOK_STDIN handler."""
        self._m.stdin(self.address, data)

    @property
    def running(self) -> bool:
        """On, and not stopped by a fault of a scheduled hook or input."""
        return self._m.running(self.address)

    @property
    def output(self) -> str:
        """What this node printed so far."""
        return self._m.output(self.address)

    @property
    def time_ms(self) -> int:
        return self._mesh.time_ms

    def events(self, name: Optional[str] = None) -> List[Event]:
        """This node's events (calls, inputs, packets it sent or received); with ``name``, of that call,
        input or packet kind."""
        return [e for e in self._mesh.events(name) if e.node == self.address]

    def __repr__(self) -> str:
        return f"<kivo.Mesh node {self.address}>"


class Mesh:
    """The nodes of a mesh file on one virtual clock, with the radio between them (docs/mesh.md).

    ``mesh`` is a mesh file's path or the same as a dict; paths in a dict are
    taken from ``folder`` (default: the current folder). ``seed`` overrides
    the file's. ``mesh["00.00.02"]`` is one node. Unlike ``kvi_sim --mesh``,
    a node's fault in a scheduled hook or input stops only that node and is
    an event (``mesh.events("fault")``); a fault in work you bring to a node
    (``call``, ``gpin``, ...) raises kivo.NodeFault.
    """

    def __init__(self, mesh: Union[str, "os.PathLike[str]", Mapping[str, Any]], *,
                 folder: Union[str, "os.PathLike[str]", None] = None, seed: Optional[int] = None,
                 max_steps: int = 1_000_000) -> None:
        if isinstance(mesh, Mapping):
            text, name = json.dumps(mesh), "mesh"
            base = Path(folder) if folder is not None else Path.cwd()
        else:
            path = Path(mesh)
            text, name = path.read_text(encoding="utf-8"), os.fspath(path)
            base = Path(folder) if folder is not None else path.parent
        self._m = _kivo.NativeMesh(text, name, os.fspath(base), seed, max_steps)

    @property
    def addresses(self) -> List[str]:
        """The node addresses, in address order."""
        return self._m.addresses()

    def __getitem__(self, address: str) -> MeshNode:
        if address not in self._m.addresses():
            raise KeyError(address)
        return MeshNode(self, address)

    def __iter__(self) -> Iterator[str]:
        return iter(self._m.addresses())

    def __len__(self) -> int:
        return len(self._m.addresses())

    def run(self, ms: int) -> None:
        """Advances the mesh's clock by ``ms`` (every node boots at 0 ms on the first run)."""
        if ms < 0:
            raise ValueError(f"run(ms={ms}): time runs forward only")
        self._m.run(ms)

    @property
    def time_ms(self) -> int:
        return self._m.time_ms()

    def link_down(self, a: str, b: str) -> None:
        """Takes the radio link between two nodes down now (both directions)."""
        self._m.set_link(a, b, False)

    def link_up(self, a: str, b: str) -> None:
        """Brings the radio link between two nodes back now."""
        self._m.set_link(a, b, True)

    def events(self, name: Optional[str] = None) -> List[Event]:
        """The mesh's events so far, as ``kvi_sim --mesh --events`` logs them: built-in calls
        (``call``), inputs, packets (``fields["packet"]``: sent, delivered, lost, dropped...), link
        changes and faults. With ``name``: the calls of that built-in, inputs of that kind, packets
        of that fate, or ``"fault"``."""
        out = []
        for line in self._m.events().splitlines():
            e = _event(json.loads(line))
            if name is None or name in (e.call, e.input, e.fields.get("packet"), e.fields.get("mesh")) or \
                    (name == "fault" and "fault" in e.fields and e.input is None):
                out.append(e)
        return out
