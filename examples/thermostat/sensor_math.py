"""Helpers for temperature readings in tenths of a degree."""
SCALE = 4
UNITS = 'dC'


def average(a, b):
    return (a + b) / 2


def clamp(value, low, high):
    if value < low:
        return low
    if value > high:
        return high
    return value


def to_text(value):
    return str(value / SCALE) + UNITS
