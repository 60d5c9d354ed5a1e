"""Node value semantics on top of CPython.

A script is parsed, every operation whose node behaviour differs from Python 3
is rewritten into a call of a function below, and the result runs in CPython.
Control flow, short-circuit `and`/`or`, conditional expressions and truth
tests stay Python's: they already behave as on the node.

Values: None, bool, int (always within 16 bits), str (one character per byte),
tuple, ByteList, function, and the iterators made by `iterate`.
"""
import ast
import re

MAX_ITEMS = 255


class Fault(Exception):
    """The node stops the running call; the text is the reason."""


WRAPS = [0]  # how often a result did not fit in 16 bits


def wrap(n):
    m = n & 0xFFFF
    if m & 0x8000:
        m -= 0x10000
    if m != n:
        WRAPS[0] += 1
    return m


class ByteList:
    """READ_ONLY for a list of the image, which lives in flash."""
    __slots__ = ("items", "read_only")

    def __init__(self, items, read_only=False):
        self.items = items
        self.read_only = read_only

    def __len__(self):
        return len(self.items)

    def __repr__(self):
        return "ByteList(%r)" % self.items


class Builtin:
    def __init__(self, name, fn):
        self.name = name
        self.fn = fn

    def __call__(self, *args):
        return self.fn(*args)


# ----------------------------------------------------------------- kinds

def kind(v):
    if v is None:
        return "None"
    if isinstance(v, bool):
        return "bool"
    if isinstance(v, int):
        return "int"
    if isinstance(v, str):
        return "str"
    if isinstance(v, tuple):
        return "tuple"
    if isinstance(v, ByteList):
        return "bytelist"
    if isinstance(v, Builtin):
        return "built-in"
    if isinstance(v, Iter):
        return "iterator"
    if callable(v):
        return "function"
    raise AssertionError("value outside the node kinds: %r" % (v,))


FAULTS = ("type mismatch", "division by zero", "negative exponent", "negative shift count",
          "index out of range", "byte value out of range", "sequence too long", "not iterable",
          "unbound local", "unbound global", "stack overflow", "invalid literal for int()",
          "value out of range", "expected a one-byte str", "range step is zero",
          "wrong number of arguments", "step limit exceeded", "read-only byte list")


def fault_kind(reason):
    """The reason without its details (kinds, slot numbers), for comparing."""
    for f in FAULTS:
        if reason.startswith(f):
            return f
    return reason


def is_int(v):
    return isinstance(v, int)  # bool included


def mismatch(*vals):
    return Fault("type mismatch: %s" % " ".join(kind(v) for v in vals))


def seq(items, make):
    if len(items) > MAX_ITEMS:
        raise Fault("sequence too long")
    return make(items)


def same_kind_seq(a, b):
    for t in (str, tuple):
        if isinstance(a, t) and isinstance(b, t):
            return True
    return isinstance(a, ByteList) and isinstance(b, ByteList)


# ------------------------------------------------------------- arithmetic

def floordiv(a, b):
    if b == 0:
        raise Fault("division by zero")
    return wrap(a // b)


def modulo(a, b):
    if b == 0:
        raise Fault("division by zero")
    return wrap(a % b)


def power(a, b):
    if b < 0:
        raise Fault("negative exponent")
    if b > 64 and a not in (0, 1, -1):
        WRAPS[0] += 1
        return wrap(pow(int(a), int(b), 0x10000))
    return wrap(int(a) ** int(b))


def lshift(a, b):
    if b < 0:
        raise Fault("negative shift count")
    return wrap(a << min(b, 16))


def rshift(a, b):
    if b < 0:
        raise Fault("negative shift count")
    return (-1 if a < 0 else 0) if b >= 16 else wrap(a >> b)


INT_OPS = {
    "Add": lambda a, b: wrap(a + b),
    "Sub": lambda a, b: wrap(a - b),
    "Mult": lambda a, b: wrap(a * b),
    "Div": floordiv,
    "FloorDiv": floordiv,
    "Mod": modulo,
    "Pow": power,
    "LShift": lshift,
    "RShift": rshift,
    "BitAnd": lambda a, b: wrap(a & b),
    "BitOr": lambda a, b: wrap(a | b),
    "BitXor": lambda a, b: wrap(a ^ b),
}
BOOL_OPS = {"BitAnd", "BitOr", "BitXor"}  # of two bools: a bool


def repeat(s, n):
    if isinstance(s, ByteList):
        return seq(s.items * max(n, 0), ByteList)
    return seq(s * max(n, 0), type(s))


def binop(op, a, b):
    if is_int(a) and is_int(b):
        if op in BOOL_OPS and isinstance(a, bool) and isinstance(b, bool):
            return bool(INT_OPS[op](a, b))
        return INT_OPS[op](a, b)
    if op == "Add" and same_kind_seq(a, b):
        if isinstance(a, ByteList):
            return seq(a.items + b.items, ByteList)
        return seq(a + b, type(a))
    if op == "Mult":
        if isinstance(a, (str, tuple, ByteList)) and is_int(b):
            return repeat(a, b)
        if is_int(a) and isinstance(b, (str, tuple, ByteList)):
            return repeat(b, a)
    raise mismatch(a, b)


def neg(a):
    if not is_int(a):
        raise mismatch(a)
    return wrap(-a)


def invert(a):
    if not is_int(a):
        raise mismatch(a)
    return wrap(~a)


# ------------------------------------------------------------- comparison

def equal(a, b):
    if is_int(a) and is_int(b):
        return a == b
    if a is None or b is None:
        return a is b
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(equal(x, y) for x, y in zip(a, b))
    if isinstance(a, ByteList) and isinstance(b, ByteList):
        return a.items == b.items
    if isinstance(a, str) and isinstance(b, str):
        return a == b
    if kind(a) != kind(b):
        return False
    return a is b  # functions, built-ins, iterators


def less(a, b):
    """a < b for ordered kinds; lexicographic on sequences."""
    if is_int(a) and is_int(b):
        return a < b
    if isinstance(a, str) and isinstance(b, str):
        return a.encode("latin-1") < b.encode("latin-1")
    if isinstance(a, ByteList) and isinstance(b, ByteList):
        return a.items < b.items
    if isinstance(a, tuple) and isinstance(b, tuple):
        for x, y in zip(a, b):
            if not equal(x, y):
                return less(x, y)
        return len(a) < len(b)
    raise mismatch(a, b)


def contains(item, container):
    if isinstance(container, str):
        if not isinstance(item, str):
            raise mismatch(item, container)
        return item in container
    if isinstance(container, tuple):
        return any(equal(item, x) for x in container)
    if isinstance(container, ByteList):
        return is_int(item) and item in container.items
    raise mismatch(item, container)


def identical(a, b):
    if a is None or isinstance(a, (bool, int)):
        return kind(a) == kind(b) and a == b
    return a is b


CMP_OPS = {
    "Eq": equal,
    "NotEq": lambda a, b: not equal(a, b),
    "Lt": less,
    "Gt": lambda a, b: less(b, a),
    "LtE": lambda a, b: less(a, b) or equal(a, b) if not (is_int(a) and is_int(b)) else a <= b,
    "GtE": lambda a, b: less(b, a) or equal(a, b) if not (is_int(a) and is_int(b)) else a >= b,
    "In": contains,
    "NotIn": lambda a, b: not contains(a, b),
    "Is": identical,
    "IsNot": lambda a, b: not identical(a, b),
}


def compare(op, a, b):
    return CMP_OPS[op](a, b)


def chain(first, rest):
    """a < b <= c ...: each later operand is a thunk, evaluated only when needed."""
    left = first
    result = True
    for op, thunk in rest:
        right = thunk()
        result = compare(op, left, right)
        if not result:
            return result
        left = right
    return result


# ----------------------------------------------------------- subscripting

def index_of(s, i):
    if not is_int(i):
        raise mismatch(s, i)
    n = len(s)
    j = i + n if i < 0 else i
    if not 0 <= j < n:
        raise Fault("index out of range")
    return j


def getitem(s, i):
    if isinstance(s, (str, tuple)):
        return s[index_of(s, i)]
    if isinstance(s, ByteList):
        return s.items[index_of(s, i)]
    raise mismatch(s, i)


def bounds(s, lo, hi):
    for b in (lo, hi):
        if b is not None and not is_int(b):
            raise mismatch(s, b)
    return slice(lo, hi)


def getslice(s, lo, hi):
    if isinstance(s, (str, tuple)):
        return s[bounds(s, lo, hi)]
    if isinstance(s, ByteList):
        return ByteList(s.items[bounds(s, lo, hi)])
    raise mismatch(s)


def byte(v):
    if not is_int(v) or not 0 <= v <= 255:
        raise Fault("byte value out of range")
    return int(v)


def writable(s):
    """A list of the image refuses any change before its index or value is looked at."""
    if isinstance(s, ByteList) and s.read_only:
        raise Fault("read-only byte list: a constant of the image cannot change")


def setitem(v, s, i):
    writable(s)
    if not isinstance(s, ByteList) or not is_int(v):
        raise mismatch(s, v)
    j = index_of(s, i)
    s.items[j] = byte(v)


def delitem(s, i):
    writable(s)
    if not isinstance(s, ByteList):
        raise mismatch(s)
    del s.items[index_of(s, i)]


def setslice(v, s, lo, hi):
    writable(s)
    if not isinstance(s, ByteList) or not isinstance(v, ByteList):
        raise mismatch(s, v)
    items = list(s.items)
    items[bounds(s, lo, hi)] = v.items
    s.items[:] = seq(items, list)


def delslice(s, lo, hi):
    writable(s)
    if not isinstance(s, ByteList):
        raise mismatch(s)
    del s.items[bounds(s, lo, hi)]


def augsubscr(op, s, i, thunk):
    """s[i] op= value: load, combine, store back, as DUP_TOPX 2 does."""
    old = getitem(s, i)
    new = binop(op, old, thunk())
    setitem(new, s, i)


def augslice(op, s, lo, hi, thunk):
    """s[lo:hi] op= value: the slice is read before the value is made, then
    the result is stored back into the same bounds."""
    old = getslice(s, lo, hi)
    new = binop(op, old, thunk())
    setslice(new, s, lo, hi)


def bytelist(items):
    return seq([byte(v) for v in items], ByteList)


# --------------------------------------------------------------- iteration

class Iter:
    def __init__(self, items):
        self.it = iter(items)

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.it)


def iterate(v):
    if isinstance(v, Iter):
        return v
    if isinstance(v, (str, tuple)):
        return Iter(v)
    if isinstance(v, ByteList):
        return Iter(list(v.items))
    raise Fault("not iterable: %s" % kind(v))


# ---------------------------------------------------------------- printing

def form(v):
    """Print form: what str() gives and PRINT_ITEM writes."""
    if v is None or isinstance(v, bool):
        return str(v)
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return v
    if isinstance(v, tuple):
        inner = ", ".join(quoted(x) for x in v)
        return "(%s,)" % inner if len(v) == 1 else "(%s)" % inner
    if isinstance(v, ByteList):
        return "[%s]" % ", ".join(str(x) for x in v.items)
    if isinstance(v, Builtin):
        return "<built-in %s>" % v.name
    if isinstance(v, Iter):
        return "<iterator>"
    return "<function %s>" % v.__name__


ESCAPES = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}


def quoted(v):
    """A str item inside a tuple: quoted and escaped as Python 3 quotes ASCII text."""
    if not isinstance(v, str):
        return form(v)
    q = '"' if "'" in v and '"' not in v else "'"
    out = []
    for c in v:
        if c in ESCAPES or c == q:
            out.append(ESCAPES.get(c, "\\" + c))
        elif 32 <= ord(c) <= 126:
            out.append(c)
        else:
            out.append("\\x%02x" % ord(c))
    return q + "".join(out) + q


class Printer:
    def __init__(self):
        self.out = []
        self.softspace = False

    def item(self, v):
        if self.softspace:
            self.out.append(" ")
        self.out.append(form(v))
        self.softspace = True

    def newline(self):
        self.out.append("\n")
        self.softspace = False

    def text(self):
        return "".join(self.out)


# ---------------------------------------------------------------- built-ins

TYPE_CODES = {"None": 0, "int": 1, "str": 2, "function": 3, "built-in": 4,
              "bool": 5, "tuple": 6, "iterator": 7, "bytelist": 8}


def b_len(v):
    if isinstance(v, (str, tuple, ByteList)):
        return len(v)
    raise mismatch(v)


def b_str(v):
    return seq(form(v), str)


def b_int(v):
    if is_int(v):
        return int(v)
    if isinstance(v, str) and re.fullmatch(r" *[+-]?[0-9]+ *", v):
        return wrap(int(v))
    if isinstance(v, str):
        raise Fault("invalid literal for int()")
    raise mismatch(v)


def b_chr(v):
    if not is_int(v):
        raise mismatch(v)
    if not 0 <= v <= 255:
        raise Fault("value out of range")
    return chr(v)


def b_ord(v):
    if not isinstance(v, str):
        raise mismatch(v)
    if len(v) != 1:
        raise Fault("expected a one-byte str")
    return ord(v)


def b_range(*args):
    if not 1 <= len(args) <= 3:
        raise Fault("wrong number of arguments")
    for a in args:
        if not is_int(a):
            raise mismatch(a)
    start, stop, step = (0, args[0], 1) if len(args) == 1 else (tuple(args) + (1,))[:3]
    if step == 0:
        raise Fault("range step is zero")
    return Iter(range(start, stop, step))


def b_type(v):
    return TYPE_CODES[kind(v)]


BUILTINS = {name: Builtin(name, fn) for name, fn in (
    ("len", b_len), ("str", b_str), ("int", b_int), ("chr", b_chr),
    ("ord", b_ord), ("range", b_range), ("type", b_type))}


# ------------------------------------------------------------- the rewrite

M = "__node"


def _m(attr):
    return ast.Attribute(ast.Name(M, ast.Load()), attr, ast.Load())


def _call(attr, *args):
    return ast.Call(_m(attr), list(args), [])


def _const(v):
    return ast.Constant(v)


def _thunk(expr):
    return ast.Lambda(ast.arguments([], [], None, [], [], None, []), expr)


MAX_INT_BITS, MAX_COLLECTION, MAX_STR = 128, 256, 4096


def _fold_mult(v, w):
    if isinstance(w, int) and not isinstance(v, int):
        v, w = w, v
    if isinstance(v, int) and isinstance(w, int):
        if v and w and v.bit_length() + w.bit_length() > MAX_INT_BITS:
            return None
    elif isinstance(v, int) and isinstance(w, tuple) and w:
        if v < 0 or v > MAX_COLLECTION // len(w):
            return None
    elif isinstance(v, int) and isinstance(w, str) and w:
        if v < 0 or v > MAX_STR // len(w):
            return None
    return v * w


def _fold_pow(v, w):
    if isinstance(v, int) and isinstance(w, int) and v and w > 0 and \
            abs(v).bit_length() > MAX_INT_BITS // w:
        return None
    return v ** w


def _fold_lshift(v, w):
    if isinstance(v, int) and isinstance(w, int) and v and w and \
            (w > MAX_INT_BITS or abs(v).bit_length() > MAX_INT_BITS - w):
        return None
    return v << w


FOLD_BINOPS = {
    "Add": lambda a, b: a + b, "Sub": lambda a, b: a - b, "Mult": _fold_mult,
    "Div": lambda a, b: a / b, "FloorDiv": lambda a, b: a // b, "Mod": lambda a, b: None if isinstance(a, str) else a % b,
    "Pow": _fold_pow, "LShift": _fold_lshift, "RShift": lambda a, b: a >> b,
    "BitOr": lambda a, b: a | b, "BitXor": lambda a, b: a ^ b, "BitAnd": lambda a, b: a & b,
}
FOLD_UNARY = {"Invert": lambda v: ~v, "Not": lambda v: not v, "UAdd": lambda v: +v,
              "USub": lambda v: -v}


class Fold(ast.NodeTransformer):
    """The compiler's constant folding: exact arithmetic on literal operands,
    before any value reaches the node (so `65535 % 35` is 15, not -1 % 35)."""

    @staticmethod
    def _const(node, fn, *args):
        try:
            v = fn(*args)
        except Exception:
            return node
        if v is None:
            return node  # not folded
        # A float folds on (`not 13 / 16` is False); one that is left is
        # refused by the translator.
        return ast.copy_location(ast.Constant(v), node)

    def visit_BinOp(self, node):
        self.generic_visit(node)
        op = type(node.op).__name__
        if isinstance(node.left, ast.Constant) and isinstance(node.right, ast.Constant) \
                and op in FOLD_BINOPS:
            return self._const(node, FOLD_BINOPS[op], node.left.value, node.right.value)
        return node

    def visit_UnaryOp(self, node):
        self.generic_visit(node)
        if isinstance(node.operand, ast.Constant):
            return self._const(node, FOLD_UNARY[type(node.op).__name__], node.operand.value)
        return node

    def visit_Subscript(self, node):
        self.generic_visit(node)
        if isinstance(node.ctx, ast.Load) and isinstance(node.value, ast.Constant) and \
                isinstance(node.slice, ast.Constant):
            return self._const(node, lambda a, i: a[i], node.value.value, node.slice.value)
        return node

    def visit_Tuple(self, node):
        self.generic_visit(node)
        if isinstance(node.ctx, ast.Load) and all(isinstance(e, ast.Constant) for e in node.elts):
            return ast.copy_location(ast.Constant(tuple(e.value for e in node.elts)), node)
        return node


def image_constant(v):
    """A constant as the image holds it: ints wrapped, strs at most 255 bytes."""
    if isinstance(v, bool) or v is None:
        return v
    if isinstance(v, int):
        return wrap(v)
    if isinstance(v, str):
        return v[:MAX_ITEMS]
    if isinstance(v, tuple):
        return tuple(image_constant(x) for x in v)
    return v


class Rewrite(ast.NodeTransformer):
    """Routes every node operation through the functions of this module."""

    def visit_Constant(self, node):
        return ast.copy_location(_const(image_constant(node.value)), node)

    def visit_BinOp(self, node):
        self.generic_visit(node)
        return ast.copy_location(
            _call("binop", _const(type(node.op).__name__), node.left, node.right), node)

    def visit_UnaryOp(self, node):
        self.generic_visit(node)
        if isinstance(node.op, ast.UAdd):
            return node.operand  # the translator drops unary plus
        if isinstance(node.op, ast.USub):
            return ast.copy_location(_call("neg", node.operand), node)
        if isinstance(node.op, ast.Invert):
            return ast.copy_location(_call("invert", node.operand), node)
        return node  # not: Python's truth test is the node's

    def visit_Compare(self, node):
        self.generic_visit(node)
        ops = [type(o).__name__ for o in node.ops]
        if len(ops) == 1:
            new = _call("compare", _const(ops[0]), node.left, node.comparators[0])
        else:
            rest = ast.List([ast.Tuple([_const(o), _thunk(c)], ast.Load())
                             for o, c in zip(ops, node.comparators)], ast.Load())
            new = _call("chain", node.left, rest)
        return ast.copy_location(new, node)

    @staticmethod
    def _slice_args(sl):
        return [sl.lower or _const(None), sl.upper or _const(None)]

    def visit_Subscript(self, node):
        self.generic_visit(node)
        if not isinstance(node.ctx, ast.Load):
            return node  # handled by the statement visitors
        if isinstance(node.slice, ast.Slice):
            new = _call("getslice", node.value, *self._slice_args(node.slice))
        else:
            new = _call("getitem", node.value, node.slice)
        return ast.copy_location(new, node)

    def visit_List(self, node):
        self.generic_visit(node)
        return ast.copy_location(_call("bytelist", node), node)

    def visit_Name(self, node):
        if isinstance(node.ctx, ast.Load) and node.id in BUILTINS:
            return ast.copy_location(
                ast.Subscript(_m("BUILTINS"), _const(node.id), ast.Load()), node)
        return node

    def visit_For(self, node):
        self.generic_visit(node)
        node.iter = _call("iterate", node.iter)
        return node

    def _store(self, target, value, node):
        if isinstance(target, ast.Subscript):
            if isinstance(target.slice, ast.Slice):
                call = _call("setslice", value, target.value, *self._slice_args(target.slice))
            else:
                call = _call("setitem", value, target.value, target.slice)
            return ast.copy_location(ast.Expr(call), node)
        return ast.copy_location(ast.Assign([target], value), node)

    def visit_Assign(self, node):
        self.generic_visit(node)
        if len(node.targets) != 1:
            raise NotImplementedError("chained assignment")
        return self._store(node.targets[0], node.value, node)

    def visit_AugAssign(self, node):
        self.generic_visit(node)
        op = _const(type(node.op).__name__)
        t = node.target
        if isinstance(t, ast.Name):
            value = _call("binop", op, ast.Name(t.id, ast.Load()), node.value)
            return ast.copy_location(ast.Assign([ast.Name(t.id, ast.Store())], value), node)
        if isinstance(t, ast.Subscript) and not isinstance(t.slice, ast.Slice):
            call = _call("augsubscr", op, t.value, t.slice, _thunk(node.value))
            return ast.copy_location(ast.Expr(call), node)
        if isinstance(t, ast.Subscript):
            call = _call("augslice", op, t.value, *self._slice_args(t.slice), _thunk(node.value))
            return ast.copy_location(ast.Expr(call), node)
        raise NotImplementedError("augmented assignment target")

    def visit_Delete(self, node):
        self.generic_visit(node)
        out = []
        for t in node.targets:
            if isinstance(t, ast.Subscript):
                if isinstance(t.slice, ast.Slice):
                    call = _call("delslice", t.value, *self._slice_args(t.slice))
                else:
                    call = _call("delitem", t.value, t.slice)
                out.append(ast.copy_location(ast.Expr(call), node))
            else:
                out.append(ast.Delete([t]))
        return out

    def visit_Expr(self, node):
        call = node.value
        if (isinstance(call, ast.Call) and isinstance(call.func, ast.Name)
                and call.func.id == "print"):
            newline = True
            for kw in call.keywords:
                if kw.arg != "end" or not (isinstance(kw.value, ast.Constant)
                                           and kw.value.value in ("", b"")):
                    raise NotImplementedError("print keyword")
                newline = False
            out = []
            for arg in call.args:
                arg = self.visit(arg)
                out.append(ast.Expr(_call("pitem", arg)))
            if newline:
                out.append(ast.Expr(_call("pnewline")))
            return [ast.copy_location(s, node) for s in out] or [ast.copy_location(ast.Pass(), node)]
        self.generic_visit(node)
        return node


class Module:
    """Namespace of the functions that the rewrite routes to, plus the printer."""

    def __init__(self):
        self.printer = Printer()
        for name, value in globals().items():
            if not name.startswith("_"):
                setattr(self, name, value)

    def pitem(self, v):
        self.printer.item(v)

    def pnewline(self):
        self.printer.newline()


def _date_calls(tree):
    """Gives each call of this module's functions one position, its start.

    The `__node.f` of a rewritten call has none; taking its call's whole span
    would date the call by the span's last line (the host dates a call by an
    attribute callee's end), not by the line of the operation it stands for."""
    for n in ast.walk(tree):
        f = getattr(n, "func", None)
        if isinstance(n, ast.Call) and isinstance(f, ast.Attribute) and \
                isinstance(f.value, ast.Name) and f.value.id == M:
            for part in (f, f.value):
                part.lineno = part.end_lineno = n.lineno
                part.col_offset = part.end_col_offset = n.col_offset


def compile_script(source, filename="<script>"):
    tree = Rewrite().visit(Fold().visit(ast.parse(source, filename)))
    ast.fix_missing_locations(tree)
    _date_calls(tree)
    return compile(tree, filename, "exec")


def cast_global(v):
    """Module-level values as the image holds them."""
    if isinstance(v, bool) or v is None or isinstance(v, str):
        return v
    if isinstance(v, int):
        return wrap(v)
    if isinstance(v, list):
        return ByteList(list(v), read_only=True)
    if isinstance(v, ByteList):  # a list display of the module level
        return ByteList(list(v.items), read_only=True)
    return v


def run(code, name, args):
    """Runs function NAME of a fresh module with ARGS.

    Returns (printed text, ("ok", value) or ("fault", reason))."""
    out, result, _ = run_traced(code, name, args)
    return out, result


def run_traced(code, name, args):
    """As run, with the exception that ended a faulting call (else None) third."""
    node = Module()
    ns = {M: node, "__name__": "script"}
    exec(code, ns)
    for k, v in list(ns.items()):
        if not k.startswith("__") and isinstance(v, (list, ByteList)):
            ns[k] = cast_global(v)
    fn = ns[name]
    exc = None
    try:
        result = ("ok", fn(*[cast_global(a) for a in args]))
    except Fault as f:
        result, exc = ("fault", str(f)), f
    except UnboundLocalError as e:
        result, exc = ("fault", "unbound local %s" % _unbound_name(e)), e
    except NameError as e:
        result, exc = ("fault", "unbound global %s" % getattr(e, "name", "")), e
    except RecursionError as e:
        result, exc = ("fault", "stack overflow"), e
    return node.printer.text(), result, exc


def _unbound_name(e):
    m = re.search(r"'(\w+)'", str(e))
    return m.group(1) if m else ""
