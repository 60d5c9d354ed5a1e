"""Python built-ins that node code may call although the node has none of
them. kvi_generator adds each function to an image only when node code calls
it by this name and the script has no function or module-level value of that
name. Arithmetic is the node's: 16 bits, so abs(-32768) is -32768."""


def abs(x):
    if x < 0:
        return -x
    return x


def min(a, b):
    if b < a:
        return b
    return a


def max(a, b):
    if b > a:
        return b
    return a
