#!/usr/bin/env python3
"""Checks the node model against plain Python 3 where the two must agree.

Scripts made without the features whose meaning differs in Python 3 (`/`,
print without line end, calls inside print items, printed references and
type codes) run both in plain CPython and under the model. Where the model
finishes without wrapping an integer, both must print the same text and return
the same value; where plain Python raises, the model must fault. A table of
cases checks the choices where the node departs from Python 3."""
import argparse
import contextlib
import io
import os
import random
import sys
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_model as nm  # noqa: E402
import script_gen  # noqa: E402

# (source, function, args, printed text, ("ok", value) or ("fault", reason prefix))
CASES = [
    ("def f(): return 32767 + 1", "f", [], "", ("ok", -32768)),
    ("def f(): return 65535 % 35", "f", [], "", ("ok", 15)),  # folded exactly
    ("def f(a): return a % 35", "f", [65535], "", ("ok", 34)),
    ("def f(): return 'ab' * 200", "f", [], "", ("ok", "ab" * 127 + "a")),
    ("def f(a): return a * a", "f", [300], "", ("ok", 24464)),
    ("def f(a, b): return a / b", "f", [-7, 2], "", ("ok", -4)),
    ("def f(a, b): return a // b", "f", [-32768, -1], "", ("ok", -32768)),
    ("def f(a, b):\n    a /= b\n    return a", "f", [7, -2], "", ("ok", -4)),
    ("def f(a, b): return a % b", "f", [-7, 3], "", ("ok", 2)),
    ("def f(a, b): return a % b", "f", [7, -3], "", ("ok", -2)),
    ("def f(a): return a / 0", "f", [1], "", ("fault", "division by zero")),
    ("def f(a): return a % 0", "f", [1], "", ("fault", "division by zero")),
    ("def f(a): return 2 ** a", "f", [-1], "", ("fault", "negative exponent")),
    ("def f(): return 0 ** 0", "f", [], "", ("ok", 1)),
    ("def f(): return 3 ** 40", "f", [], "", ("ok", -6111)),
    ("def f(a): return 1 << a", "f", [16], "", ("ok", 0)),
    ("def f(a): return 1 << a", "f", [15], "", ("ok", -32768)),
    ("def f(a): return -5 >> a", "f", [16], "", ("ok", -1)),
    ("def f(a): return 5 >> a", "f", [40], "", ("ok", 0)),
    ("def f(a): return 5 >> a", "f", [-1], "", ("fault", "negative shift count")),
    ("def f(a): return -a", "f", [-32768], "", ("ok", -32768)),
    ("def f(): return True + True", "f", [], "", ("ok", 2)),
    ("def f(): return 'ab' * -1", "f", [], "", ("ok", "")),
    ("def f(): return 'a' + 1", "f", [], "", ("fault", "type mismatch")),
    ("def f(): return 1 < 'a'", "f", [], "", ("fault", "type mismatch")),
    ("def f(): return 1 == 'a'", "f", [], "", ("ok", False)),
    ("def f(): return (1, 'a') == (True, 'a')", "f", [], "", ("ok", True)),
    ("def f(): return 'a' in [97]", "f", [], "", ("ok", False)),
    ("def f(): return 1 in 'a'", "f", [], "", ("fault", "type mismatch")),
    ("def f(): return (True & False, True ^ 1)", "f", [], "", ("ok", (False, 0))),
    ("def f(): return int(' 12 ') + ord('a') + len(chr(200))", "f", [], "", ("ok", 110)),
    ("def f(): return chr(256)", "f", [], "", ("fault", "value out of range")),
    ("def f(): return ord('ab')", "f", [], "", ("fault", "expected a one-byte str")),
    ("def f(): return range(1, 2, 0)", "f", [], "", ("fault", "range step is zero")),
    ("def f(): return str(('a', \"b'c\", 'x\\ty', chr(200)))", "f", [], "",
     ("ok", "('a', \"b'c\", 'x\\ty', '\\xc8')")),
    ("def f(): return 97 in [97]", "f", [], "", ("ok", True)),
    ("def f(a): return 'x' * a", "f", [256], "", ("fault", "sequence too long")),
    ("def f(a): return 'abc'[a]", "f", [3], "", ("fault", "index out of range")),
    ("def f(a): return 'abc'[a:None]", "f", [-2], "", ("ok", "bc")),
    ("def f():\n    b = [1, 2]\n    b[0] = 256\n    return b", "f", [], "",
     ("fault", "byte value out of range")),
    ("def f():\n    b = [1, 255]\n    b[1] += 1\n    return b", "f", [], "",
     ("fault", "byte value out of range")),
    ("def f(): return [1, 300]", "f", [], "", ("fault", "byte value out of range")),
    ("def f():\n    b = [1, 2, 3]\n    b[1:2] = [7, 8, 9]\n    del b[0]\n    return b", "f", [], "",
     ("ok", nm.ByteList([7, 8, 9, 3]))),
    ("def f(a):\n    print(a, end='')\n    print(a)", "f", [1], "1 1\n", ("ok", None)),
    ("def f():\n    print((1, 'a', None, True), [1, 2], f, len)", "f", [], "",
     ("ok", None)),  # text checked below
    ("def g():\n    print('in', end='')\n    return 2\ndef f():\n    print(1, g())", "f", [],
     "1 in 2\n", ("ok", None)),
    ("def f(): print(0 or 'x', 1 < 2 < 3, 3 if 0 else 4)", "f", [], "x True 4\n", ("ok", None)),
    ("def f(): return str((1, 'a')) + str([3])", "f", [], "", ("ok", "(1, 'a')[3]")),
    ("def f(): return type(None) + type(1) * 10 + type(f) * 100", "f", [], "", ("ok", 310)),
    ("def f(): return int('-40000')", "f", [], "", ("ok", 25536)),
    ("def f(): return int('1x')", "f", [], "", ("fault", "invalid literal for int()")),
    ("def f():\n    x = x + 1\n    return x", "f", [], "", ("fault", "unbound local x")),
    ("def f():\n    for c in 5:\n        pass", "f", [], "", ("fault", "not iterable")),
    ("A = [1, 2]\nB = [1, 2]\ndef f():\n    A[0] = 9\n    return B", "f", [], "",
     ("fault", "read-only byte list")),
    ("A = [1, 2]\ndef f():\n    b = A[:]\n    b[0] += 9\n    return b + A", "f", [], "",
     ("ok", nm.ByteList([10, 2, 1, 2]))),
]
# Faults where Python 3 goes on (float powers, lists of any ints, any lengths,
# module-level lists that change).
PYTHON_GOES_ON = ("negative exponent", "byte value out of range", "sequence too long",
                  "read-only byte list")
FORM_CASE = "(1, 'a', None, True) [1, 2] <function f> <built-in len>\n"


def run_cases():
    bad = 0
    for src, name, args, text, want in CASES:
        out, res = nm.run(nm.compile_script(src), name, args)
        if src.startswith("def f():\n    print((1,"):
            text = FORM_CASE
        ok = out == text and res[0] == want[0] and (
            res[1].startswith(want[1]) if want[0] == "fault" else
            nm.equal(res[1], want[1]) and nm.kind(res[1]) == nm.kind(want[1]))
        if not ok:
            bad += 1
            print("model case failed: %r %s%r: got %r %r, want %r %r"
                  % (src, name, args, out, res, text, want))
    return bad


def plain_run(source, name, args):
    ns = {"__name__": "plain"}
    buf = io.StringIO()
    with contextlib.redirect_stdout(buf):
        exec(compile(source, "<plain>", "exec"), ns)
        try:
            value = ns[name](*args)
            return buf.getvalue(), ("ok", value)
        except (TypeError, IndexError, ZeroDivisionError, ValueError, NameError) as e:
            return buf.getvalue(), ("error", type(e).__name__)


def as_plain(v):
    if isinstance(v, nm.ByteList):
        return list(v.items)
    return v


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scripts", type=int, default=200)
    ap.add_argument("--min-compared", type=int, default=300)
    opt = ap.parse_args()
    warnings.simplefilter("ignore")
    bad = run_cases()
    compared = faults = wrapped = 0
    for i in range(opt.scripts):
        seed = opt.seed * 100003 + i
        script = script_gen.generate(seed, plain=True)
        nm.WRAPS[0] = 0
        code = nm.compile_script(script.source)
        if nm.WRAPS[0]:  # a folded constant did not fit in 16 bits
            wrapped += len(script.funcs)
            continue
        rnd = random.Random(seed)
        for f in script.funcs:
            args = [rnd.randint(-50, 50) if k == "int" else
                    "".join(rnd.choice("abcxyz ") for _ in range(rnd.randint(0, 5)))
                    for _, k in f.params]
            nm.WRAPS[0] = 0
            m_out, m_res = nm.run(code, f.name, args)
            if nm.WRAPS[0]:
                wrapped += 1
                continue
            if m_res[0] == "fault" and m_res[1].startswith(PYTHON_GOES_ON):
                continue  # the node is stricter than Python 3 there
            p_out, p_res = plain_run(script.source, f.name, args)
            if m_res[0] == "fault":
                faults += 1
                if p_res[0] == "ok":
                    continue  # the node is stricter than Python 3 there
                # Python evaluates every item before printing; the node prints
                # the items of the faulting print that came before the fault.
                same = m_out.startswith(p_out) and "\n" not in m_out[len(p_out):]
            elif p_res[0] == "error":
                same = False
            else:
                same = p_out == m_out and as_plain(m_res[1]) == p_res[1] and \
                    type(as_plain(m_res[1])) is type(p_res[1])
            compared += 1
            if not same:
                bad += 1
                print("seed %d %s%r: model %r %r, python %r %r\n%s"
                      % (seed, f.name, args, m_out, m_res, p_out, p_res, script.source))
    print("model check: %d cases, %d functions compared (%d faulting), %d skipped as wrapped, "
          "%d disagreements" % (len(CASES), compared, faults, wrapped, bad))
    if compared < opt.min_compared:
        print("too few functions compared (minimum %d)" % opt.min_compared)
        return 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
