"""Hands values back, for the conversion tests."""
API('echo', 'func_ref', 'builtin_ref', 'raw_bytes', 'length')


def echo(x):
    return x


def func_ref():
    return echo


def builtin_ref():
    return len


def raw_bytes():
    return '\x01ab'


def length(x):
    return len(x)
