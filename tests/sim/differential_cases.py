"""Fixed cases the differential test runs before the random scripts.

Each case is a small script and the calls to compare; `why` says what it
pins down. Cases reduced from disagreements of the random run stay here."""

CASES = [
    dict(why="print items that branch", source='''
def g(x):
    print('g', end='')
    return x + 1


def f(a, b):
    print(a or b, a and b, not a)
    print(a if b else 'no', g(a), g(g(b)))
    print(0 < a <= b < 100, a < b > 3)
    print((a or None), g(b) or a)
    print(a or b, end='')
    print(b < a < 9, end='')
    print()
    return a or b
''', calls=[("f", [0, 5]), ("f", [3, 0]), ("f", [2, 7]), ("f", [50, 40])]),

    dict(why="slices with every bound form", source='''
def f(s, i, j):
    b = [1, 2, 3, 4, 5, 6]
    t = (1, 'a', None, 4)
    print(s[:], s[i:], s[:j], s[i:j], s[None:j], s[i:None], s[None:None])
    print(t[:], t[i:], t[:j], t[i:j], b[:], b[i:], b[:j], b[i:j])
    b[i:j] = [9, 9]
    print(b)
    del b[:i]
    print(b)
    b[:] = [7]
    del b[i:]
    return b
''', calls=[("f", ["hello", 1, 3]), ("f", ["hello", -2, 99]), ("f", ["", -9, -1]),
            ("f", ["ab", 4, 1])]),

    dict(why="augmented assignments to slices, a 64-item list, constants unpacked", source='''
L0 = [0, 7]


def f(i, j):
    b = [1, 2, 3, 4]
    b[i:j] += [5]
    b[:] += b[:1]
    b[i:] *= 2
    b[:j] += [j & 255]
    L0[1:] *= 2
    x, y, z = 3, 'w', (1, None)
    print(b, L0, x, y, z)
    k = i & 255
    b = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
         24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45,
         46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, k]
    return b
''', calls=[("f", [1, 3]), ("f", [-2, 9]), ("f", [3, 1])]),

    dict(why="16-bit overflow, division and shifts", source='''
def f(a, b):
    print(a + b, a - b, a * b, a / b, a // b, a % b)
    print(a << 3, a >> 3, a ** 3, -a, ~a, a & b, a | b, a ^ b)
    a /= b
    a //= 2
    return a
''', calls=[("f", [32767, 1]), ("f", [-32768, -1]), ("f", [-7, 2]), ("f", [7, -2]),
            ("f", [300, 250]), ("f", [5, 0])]),

    dict(why="loops with break, continue and else; globals", source='''
N = 0
S = 'ab'


def f(k):
    global N, S
    for i in range(k):
        if i == 3:
            continue
        if i > 5:
            break
        N += i
    else:
        S = S + '!'
    w = 0
    while w < k:
        w += 1
        if w % 2:
            continue
        S += str(w)
    else:
        N = -N
    return str(N) + S
''', calls=[("f", [0]), ("f", [4]), ("f", [9])]),

    dict(why="an empty list display in a later print item", source='''
def f(a):
    b = [1]
    print(a, [])
    print(a, b + [], a)
    for c in 'xy':
        print(c, len([]))
    return b
''', calls=[("f", [1])]),

    dict(why="unary plus in an item of a print without line end", source='''
def f(a):
    print(a, +a, end='')
    print(+a)
    return +a
''', calls=[("f", [3])]),

    dict(why="equal constant lists are read-only; folded constants keep Python's value", source='''
A = [1, 2]
B = [1, 2]
C = [1, 2]


def f(i):
    c = B[:]
    c[i] = 9
    print(c, B, C, (32767 << 8) % 9, 200 * 200 // 200, len('ab' * 200), ('ab' + 'c')[-1])
    A[i] += 1
    return B


def g():
    return A + B + C
''', calls=[("f", [0]), ("f", [-1]), ("f", [2]), ("g", [])]),

    dict(why="equal constants of different kinds stay apart", source='''
def g():
    return (False, 1)


def f():
    print((0, True), (False,), (0,), 0, False)
    return g()
''', calls=[("f", []), ("g", [])]),

    dict(why="a fault in a statement over several lines is on its operation's line", source='''
def f0(a, b):
    x = (a +
         b //
         0)
    return x


def f1(a):
    if a:
        x = 1
    elif (a //
          0):
        x = 2
    y = [1, 2,
         3]
    y[
        a] = 1
    return x


def f2(a):
    if a > 5:
        print(a,
              a // 0)
    return (1 < a <
            'x')


def f3(a):
    for i in [a & 7,
              2]:
        print(i)
    return f0(
        a,
        1)


def f4(a):
    return (1 if
            (a <
             'x' < 3) else 2)
''', calls=[("f0", [1, 2]), ("f1", [0]), ("f1", [9]), ("f2", [9]), ("f2", [3]),
            ("f3", [1]), ("f4", [3])]),
]
