"""Checks messages with native helpers written in C (checksum.c).

Compile with the package's AVR toolchain layer, for example:
    kvi_generator -c <build>/share/kivo/bin examples/native/checksum.py
"""
import_c('checksum.c')

GREETING = 'hello node'
PATTERNS = ([1, 2, 3], [4, 5])


@setHook(HOOK_STARTUP)
def start():
    print('crc ', crc8(GREETING, 0, len(GREETING)), ' native ', version())


@API
def check(text, expected):
    return crc8(text, 0, len(text)) == expected


@API
def parity(value):
    return is_even(value)


@API
def pattern(second):
    return choose(PATTERNS[0], PATTERNS[1], second)
