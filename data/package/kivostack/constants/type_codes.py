"""Type codes of node values and their modifier bits."""

import enum as _enum

TC_NONE = 0
TC_INT = 1
TC_STRING = 2
TC_FUNC = 3
TC_CFUNC = 4
TC_BOOL = 5
TC_TUPLE = 6
TC_ITER = 7
TC_BYTE_LIST = 8
TC_UNBOUND = 63

TCM_NVPARAM = 0x20
TCM_BLOBOFS = 0x40
TCM_DYNAMIC = 0x80


class CastingTypes(_enum.IntEnum):
    Uint = 1
    HexAddr = 2


Uint = CastingTypes.Uint
HexAddr = CastingTypes.HexAddr
