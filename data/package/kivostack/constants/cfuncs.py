"""Built-in function numbers and the tables of the remote-call built-ins."""

import enum as _enum

from kivostack.protocol.kivo_types import CFunc

# Every node built-in, by number. Must match the compiler's own catalogue.
_NAMES = (
    b"peek", b"poke", b"rpc", b"mcastRpc", b"getMs", b"setPinDir", b"setPinPullup",
    b"readPin", b"setPinSlew", b"writePin", b"monitorPin", b"pulsePin", b"readAdc",
    b"localAddr", b"initUart", b"flowControl", b"crossConnect", b"uniConnect",
    b"ucastSerial", b"mcastSerial", b"getLq", b"loadNvParam", b"saveNvParam",
    b"setChannel", b"getChannel", b"reboot", b"ord", b"resetVm", b"eraseImage",
    b"writeChunk", b"initVm", b"setSegments", b"rpcSourceAddr", b"sleep", b"rx", b"len",
    b"setNetId", b"getNetId", b"bist", b"imageName", b"errno", b"call", b"vmStat",
    b"random", b"stdinMode", b"int", b"setRate", b"chr", b"cbusRd", b"cbusWr",
    b"getEnergy", b"scanEnergy", b"txPwr", b"i2cInit", b"i2cWrite", b"i2cRead",
    b"getI2cResult", b"spiInit", b"spiWrite", b"spiRead", b"spiXfer", b"getInfo",
    b"callback", b"getStat", b"str", b"lcdPlot", b"callout", b"peekRadio", b"pokeRadio",
    b"setRadioRate", b"updateDmxBuf", b"getDmxBuf", b"type", b"range", b"dmcastRpc",
    b"dmCallout", b"daliInit", b"daliTransaction",
)

CFUNCS_BY_NAME = {name: CFunc(num) for num, name in enumerate(_NAMES)}
NAMES_BY_CFUNC = {cfunc: name for name, cfunc in CFUNCS_BY_NAME.items()}

# Where the next function's name sits among the arguments of the callback and
# remote-call built-ins.
CALLBACK_OFFSETS = {
    b"callback": 1,
    b"callout": 2,
    b"dmCallout": 5,
}

NEXT_FUNC_INDEX_BY_NAME = dict(CALLBACK_OFFSETS)
NEXT_FUNC_INDEX_BY_NAME.update({
    b"rpc": 1,
    b"mcastRpc": 2,
    b"dmcastRpc": 4,
})
NEXT_FUNC_INDEX_BY_CFUNC = {CFUNCS_BY_NAME[n]: i for n, i in NEXT_FUNC_INDEX_BY_NAME.items()}


class AddrType(_enum.IntEnum):
    """How a remote-call built-in is addressed."""
    SINGLE = 1
    LIST = 2
    NONE = 3


ADDR_TYPE_BY_NAME = {
    b"rpc": AddrType.SINGLE,
    b"ucastSerial": AddrType.SINGLE,
    b"mcastRpc": AddrType.NONE,
    b"callback": AddrType.NONE,
    b"callout": AddrType.SINGLE,
    b"dmcastRpc": AddrType.LIST,
    b"dmCallout": AddrType.LIST,
}
ADDR_TYPE_BY_CFUNC = {CFUNCS_BY_NAME[n]: t for n, t in ADDR_TYPE_BY_NAME.items()}
