"""A loop-heavy function for the simulator benchmark: arithmetic, slicing
and calls. Every value stays within 16 bits, so the node and the host
interpreter compute the same result."""
API('work')

TEXT = 'the quick brown fox jumps over the lazy dog'


def mix(a, b):
    return (a * 31 + b) & 0x3FFF


def work(n):
    total = 0
    for i in range(n):
        start = i % 20
        word = TEXT[start:start + 8]
        total = mix(total, len(word) + i)
        j = 0
        while j < 10:
            total = (total + j * 3) % 10007
            j += 1
    return total
