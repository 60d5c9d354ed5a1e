"""Shared protocol types: built-in function references, events and type aliases."""

from typing import List, Optional, Sequence, Tuple, Union


class CFunc(object):
    """Reference to a node built-in function by its number.

    Immutable; equal numbers compare and hash alike, so records serve as map keys.
    """

    __slots__ = ("_func_num",)

    def __init__(self, func_num):
        object.__setattr__(self, "_func_num", func_num)

    @property
    def func_num(self):
        return self._func_num

    def __setattr__(self, name, value):
        raise AttributeError("CFunc is immutable")

    def __delattr__(self, name):
        raise AttributeError("CFunc is immutable")

    def __eq__(self, other):
        if isinstance(other, CFunc):
            return self._func_num == other._func_num
        return NotImplemented

    def __ne__(self, other):
        result = self.__eq__(other)
        return result if result is NotImplemented else not result

    def __hash__(self):
        return hash((CFunc, self._func_num))

    def __repr__(self):
        return "CFunc(func_num=%r)" % (self._func_num,)


class Event(object):
    """Base of protocol events."""


# Aliases by role.
NodeAddr = bytes
AddrList = Sequence[NodeAddr]
FuncName = bytes
RpcCallable = Union[FuncName, CFunc]
RpcArg = Union[None, bool, int, bytes, CFunc, AddrList]
RpcArgs = Tuple[RpcArg, ...]
SendResult = bool
Group = int
Ttl = int
Delay = int
AddrRssi = Tuple[NodeAddr, int]
EventList = List[Event]
OptionalAddr = Optional[NodeAddr]
