"""A small exported function, and a loop that calls it, for the binding benchmark."""
API('small', 'loop')


def small(x):
    return x + 1


def loop(n):
    total = 0
    for i in range(n):
        total = small(i)
    return total
