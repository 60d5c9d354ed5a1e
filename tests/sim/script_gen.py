"""Random Kivoscript scripts in the subset the translator accepts.

Every script binds a few globals and defines functions f0, f1, ... that take
int or str arguments; a function calls only functions defined before it, so
calls never recurse. Loops are bounded by construction and the work a function
may cause (loop trips times calls) is budgeted, so every call ends well within
the node's step limit. Values are typed while generating so that most
operations are well-typed; the rest fault on purpose.
"""
import ast
import io
import random
import tokenize

SAFE = "abcdefghijklmnopqrstuvwxyzABCXYZ0123456789 -+.,:;!?#*"
INT_EDGES = [0, 1, -1, 2, 7, 15, 16, 17, 100, 255, 256, 1000, 32767, -32768,
             -32767, 32768, 40000, 65535, 65536, 12345, -255]
INT_OPS = ["+", "-", "*", "/", "//", "%", "**", "<<", ">>", "&", "|", "^"]
AUG_OPS = ["+=", "-=", "*=", "/=", "//=", "%=", "&=", "|=", "^=", "<<=", ">>=", "**="]
CMP_OPS = ["<", "<=", ">", ">=", "==", "!="]
KINDS = ["int", "str", "bool", "tuple", "blist"]
FUNC_BUDGET = 4000  # estimated statements one call of a function may run


class Func:
    def __init__(self, name, params, ret):
        self.name = name
        self.params = params  # list of (name, "int"|"str")
        self.ret = ret
        self.cost = 1
        self.callees = set()


def hard_print_item(expr):
    """Whether EXPR jumps (and/or, conditional, chained comparison) or holds a
    list display: items whose end only the stack effect finds."""
    return any(isinstance(n, (ast.BoolOp, ast.IfExp)) or
               (isinstance(n, ast.Compare) and len(n.ops) > 1) or
               isinstance(n, ast.List)
               for n in ast.walk(ast.parse(expr, mode="eval")))


class Script:
    def __init__(self, source, funcs):
        self.source = source
        self.funcs = funcs


# Tokens a statement may be broken after, inside brackets: the line a fault
# is dated by then differs from the statement's first line.
BREAK_AFTER = {"(", "[", ",", "+", "-", "*", "//", "/", "%", "&", "|", "^", "<<", ">>", "**",
               "<", "<=", ">", ">=", "==", "!=", "and", "or", "if", "else", "in"}


def spread(line, rnd):
    """LINE broken over several lines inside its brackets, at random points."""
    pieces, last, depth = [], 0, 0
    indent = " " * (len(line) - len(line.lstrip()) + 8)
    for tok in tokenize.generate_tokens(io.StringIO(line + "\n").readline):
        if tok.type == tokenize.OP and tok.string in "([":
            depth += 1
        elif tok.type == tokenize.OP and tok.string in ")]":
            depth -= 1
        if depth > 0 and tok.string in BREAK_AFTER and rnd.random() < 0.2 \
                and tok.type in (tokenize.OP, tokenize.NAME):
            end = tok.end[1]
            pieces.append(line[last:end].rstrip())
            last = end
            while last < len(line) and line[last] == " ":
                last += 1
    pieces.append(line[last:])
    return [pieces[0]] + [indent + p for p in pieces[1:]]


class Gen:
    def __init__(self, rnd, n_funcs, plain=False, hard_prints=True, layout=None):
        self.r = rnd
        # Statements spread over several lines, chosen by a generator of their
        # own so that a script's statements do not depend on it.
        self.layout = layout
        self.n_funcs = n_funcs
        self.funcs = []
        self.globals = {}  # name -> kind
        self.no_calls = False
        # Plain scripts mean the same in Python 3: no `/`, no print without
        # line end, no calls inside print items (Python evaluates all items
        # before printing any), no function references or type codes printed.
        self.features = set() if plain else {"div", "end", "print_calls", "refs", "wrap"}
        if hard_prints:
            self.features.add("hard_prints")

    # -------------------------------------------------------------- basics
    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def str_lit(self, maxlen=6):
        n = self.r.randint(0, maxlen)
        return repr("".join(self.pick(SAFE) for _ in range(n)))

    def int_lit(self):
        if "wrap" in self.features and self.chance(0.3):
            return str(self.pick(INT_EDGES))
        return str(self.r.randint(-20, 40))

    def tuple_lit(self, depth=0):
        items = []
        for _ in range(self.r.randint(0, 4)):
            k = self.r.random()
            if k < 0.45:
                items.append(str(self.r.randint(-9, 99)))
            elif k < 0.8:
                items.append(self.str_lit(4))
            elif k < 0.88:
                items.append(self.pick(["True", "False", "None"]))
            elif depth < 1:
                items.append(self.tuple_lit(depth + 1))
            else:
                items.append("0")
        if len(items) == 1:
            return "(%s,)" % items[0]
        return "(%s)" % ", ".join(items)

    def vars_of(self, env, kind):
        return [n for n, k in env.items() if k == kind]

    def targets(self, env, kind):
        """Names a statement may bind: locals, and globals the function declares."""
        return [n for n in self.vars_of(env, kind) if n not in self.cur.counters
                and (n not in self.globals or n in self.cur.global_names)]

    # -------------------------------------------------------- expressions
    def expr(self, kind, env, d):
        """An expression of KIND; D is the remaining nesting depth."""
        return getattr(self, "e_" + kind)(env, max(d, 0))

    def leaf_or(self, env, kind, d, lit, choices):
        names = self.vars_of(env, kind)
        if d <= 0 or self.chance(0.25):
            if names and self.chance(0.6):
                return self.pick(names)
            return lit()
        return self.pick(choices)()

    def call_expr(self, kind, env, d):
        if self.no_calls:
            return None
        cands = [f for f in self.funcs if f.ret == kind and self.cur.cost_fits(f)]
        if not cands:
            return None
        f = self.pick(cands)
        args = [self.expr(k, env, d - 1) for _, k in f.params]
        self.cur.add_call(f)
        return "%s(%s)" % (f.name, ", ".join(args))

    def maybe_call(self, kind, env, d, fallback):
        c = self.call_expr(kind, env, d) if self.chance(0.5) else None
        return c or fallback()

    def e_int(self, env, d):
        e = lambda k: self.expr(k, env, d - 1)
        ops = INT_OPS if "div" in self.features else [o for o in INT_OPS if o not in ("/",)]

        def binop():
            op = self.pick(ops)
            rhs = e("int")
            if op in ("/", "//", "%") and self.chance(0.7):
                rhs = "(%s | 1)" % rhs
            if op == "**" and self.chance(0.8):
                rhs = "(%s & 7)" % rhs
            if op in ("<<", ">>") and self.chance(0.7):
                rhs = "(%s & 31)" % rhs
            return "(%s %s %s)" % (e("int"), op, rhs)

        seqs = lambda: self.pick(["len(%s)" % e("str"), "len(%s)" % e("tuple"),
                                  "len(%s)" % e("blist")])
        choices = [
            binop, binop, binop,
            lambda: "%s(%s)" % (self.pick(["-", "~", "+"]), e("int")),
            seqs,
            lambda: "ord(%s)" % self.safe_char(env, d - 1),
            lambda: "int(str(%s))" % e("int"),
            lambda: "%s[%s]" % (self.padded(e("blist"), "[1, 2, 3]"), self.index(env, d)),
            lambda: "(%s + %s)" % (e("bool"), e("int")),
            lambda: "(%s if %s else %s)" % (e("int"), e("bool"), e("int")),
            lambda: "(%s or %s)" % (e("int"), e("int")),
            lambda: "(%s and %s)" % (e("int"), e("int")),
            lambda: ("type(%s)" if "refs" in self.features else "len(str(%s))") % self.any_expr(env, d - 1),
            lambda: self.maybe_call("int", env, d, binop),
            self.folded_int,
        ]
        return self.leaf_or(env, "int", d, self.int_lit, choices)

    def index(self, env, d):
        k = self.r.random()
        if k < 0.65:
            return str(self.r.randint(-3, 3))
        if k < 0.9:
            return "(%s %% 3)" % self.expr("int", env, d - 1)
        return self.expr("int", env, d - 1)

    def padded(self, s, pad):
        """Mostly long enough for the small indexes; sometimes not (a fault)."""
        return "(%s + %s)" % (s, pad) if self.chance(0.8) else s

    def bound(self, env, d):
        k = self.r.random()
        if k < 0.25:
            return ""
        if k < 0.35:
            return "None"
        if k < 0.75:
            return str(self.r.randint(-6, 8))
        return self.expr("int", env, d - 1)

    def slice_of(self, s, env, d):
        lo, hi = self.bound(env, d), self.bound(env, d)
        return "%s[%s:%s]" % (s, lo, hi)

    def safe_char(self, env, d):
        return "chr(32 + (%s & 63))" % self.expr("int", env, d)

    def e_str(self, env, d):
        e = lambda k: self.expr(k, env, d - 1)
        choices = [
            lambda: "(%s + %s)" % (e("str"), e("str")),
            lambda: "(%s * %s)" % (e("str"), self.pick(["2", "3", "0", "-1", "(%s & 3)" % e("int")])),
            lambda: "%s[%s]" % (self.padded(e("str"), "'xyz'"), self.index(env, d)),
            lambda: self.slice_of(e("str"), env, d),
            lambda: self.slice_of(e("str"), env, d),
            lambda: "str(%s)" % self.any_expr(env, d - 1),
            lambda: self.safe_char(env, d - 1),
            lambda: "(%s if %s else %s)" % (e("str"), e("bool"), e("str")),
            lambda: "(%s or %s)" % (e("str"), e("str")),
            lambda: self.maybe_call("str", env, d, lambda: self.str_lit()),
            self.folded_str,
        ]
        return self.leaf_or(env, "str", d, self.str_lit, choices)

    def e_bool(self, env, d):
        e = lambda k: self.expr(k, env, d - 1)

        def cmp():
            k = self.pick(["int", "int", "int", "str", "tuple", "blist"])
            if self.chance(0.3):
                n = self.r.randint(2, 3)
                parts = [e(k)]
                for _ in range(n):
                    parts += [self.pick(CMP_OPS), e(k)]
                return "(%s)" % " ".join(parts)
            return "(%s %s %s)" % (e(k), self.pick(CMP_OPS), e(k))

        choices = [
            cmp, cmp, cmp,
            lambda: "(not %s)" % self.any_expr(env, d - 1),
            lambda: "(%s in %s)" % (e("str"), e("str")),
            lambda: "(%s %s %s)" % (e("int"), self.pick(["in", "not in"]), e("blist")),
            lambda: "(%s in %s)" % (self.pick([e("int"), e("str")]), e("tuple")),
            lambda: "(%s %s %s)" % (e("bool"), self.pick(["and", "or"]), e("bool")),
            lambda: "(%s == %s)" % (self.any_expr(env, d - 1), self.any_expr(env, d - 1)),
            lambda: "(%s is None)" % self.any_expr(env, d - 1),
            lambda: self.maybe_call("bool", env, d, cmp),
        ]
        return self.leaf_or(env, "bool", d, lambda: self.pick(["True", "False"]), choices)

    def e_tuple(self, env, d):
        e = lambda k: self.expr(k, env, d - 1)
        choices = [
            lambda: "(%s + %s)" % (e("tuple"), e("tuple")),
            lambda: "(%s * %s)" % (e("tuple"), self.pick(["2", "0", "(%s & 3)" % e("int")])),
            lambda: self.slice_of(e("tuple"), env, d),
            lambda: "(%s or %s)" % (e("tuple"), e("tuple")),
            lambda: self.maybe_call("tuple", env, d, self.tuple_lit),
        ]
        return self.leaf_or(env, "tuple", d, self.tuple_lit, choices)

    def byte_item(self, env, d):
        if self.chance(0.5):
            return str(self.r.randint(0, 255))
        return "(%s & 255)" % self.expr("int", env, d - 1)

    def e_blist(self, env, d):
        e = lambda k: self.expr(k, env, d - 1)
        lit = lambda: "[%s]" % ", ".join(self.byte_item(env, d) for _ in range(self.r.randint(0, 4)))
        choices = [
            lit,
            lambda: "(%s + %s)" % (e("blist"), e("blist")),
            lambda: "(%s * %s)" % (e("blist"), self.pick(["2", "0", "(%s & 3)" % e("int")])),
            lambda: self.slice_of(e("blist"), env, d),
            lambda: self.maybe_call("blist", env, d, lit),
        ]
        return self.leaf_or(env, "blist", d, lambda: "[%s]" % ", ".join(
            str(self.r.randint(0, 255)) for _ in range(self.r.randint(0, 3))), choices)

    def any_expr(self, env, d):
        k = self.r.random()
        if k < 0.12:
            return "(%s or %s)" % (self.any_expr(env, d - 1), self.any_expr(env, d - 1))
        if k < 0.2:
            return "(%s if %s else %s)" % (self.any_expr(env, d - 1), self.expr("bool", env, d - 1),
                                           self.any_expr(env, d - 1))
        if k < 0.22 and "refs" in self.features:
            return self.pick(["None", "len"] + [f.name for f in self.funcs])
        items = self.vars_of(env, "item")
        if items and k < 0.3:
            return self.pick(items)
        return self.expr(self.pick(KINDS), env, d)

    # ------------------------------------------- constants the compiler folds
    def folded_int(self, depth=2):
        """An int expression of literals only: the compiler folds it by Python's
        rules (exact integers), the image holds the result wrapped."""
        wrap = "wrap" in self.features
        if depth == 0 or self.chance(0.3):
            return str(self.pick(INT_EDGES) if wrap and self.chance(0.5) else self.r.randint(-20, 300 if wrap else 40))
        if self.chance(0.15):
            return "(%s(%s))" % (self.pick(["-", "~", "not "]), self.folded_int(depth - 1))
        op = self.pick(["+", "-", "*", "//", "%", "**", "<<", ">>", "&", "|", "^"])
        rhs = self.folded_int(depth - 1)
        if op in ("**", "<<", ">>"):
            rhs = str(self.r.randint(0, 20 if wrap else 3))
        elif op in ("//", "%") and self.chance(0.8):
            rhs = str(self.pick([7, 9, -3, 200, 255, 1000]))
        return "(%s %s %s)" % (self.folded_int(depth - 1), op, rhs)

    def folded_str(self):
        """A str expression of literals only, folded by Python's rules; a result
        over 255 bytes is cut in the image, where the node would have faulted."""
        k = self.r.random()
        if k < 0.4:
            counts = [2, 3, 0, -1] + ([90, 200] if "wrap" in self.features else [])
            return "(%s * %d)" % (self.str_lit(3), self.pick(counts))
        if k < 0.7:
            return "(%s + %s)" % (self.str_lit(), self.str_lit())
        return "(%s + 'xyz')[%d]" % (self.str_lit(), self.r.randint(-3, 2))

    def equal_list_globals(self, lines):
        """Module-level byte lists equal to earlier ones (LINES binds them): one
        image entry may serve them all, so neither may change through the other."""
        out = []
        for line in lines:
            name, value = line.split(" = ", 1)
            if self.globals.get(name) == "blist" and self.chance(0.5):
                twin = "E" + name[1:]
                self.globals[twin] = "blist"
                out.append("%s = %s" % (twin, value))
        return out

    def store_target(self, names):
        """Mostly a list made while running: a list of the image is read-only,
        and a store into it ends the call."""
        local = [n for n in names if n not in self.globals]
        if local and self.chance(0.85):
            return self.pick(local)
        return self.pick(names)

    # --------------------------------------------------------- statements
    def block(self, env, depth, loops, n):
        lines = []
        for _ in range(n):
            lines += self.stmt(env, depth, loops)
        return lines or ["pass"]

    def indent(self, lines):
        return ["    " + l for l in lines]

    def new_var(self, env):
        self.cur.nvars += 1
        return "v%d" % self.cur.nvars

    def stmt(self, env, depth, loops):
        self.cur.cost += self.cur.mult
        d = self.r.randint(1, 3)
        k = self.r.random()
        nested_ok = depth < 3
        if k < 0.22:
            kind = self.pick(KINDS)
            names = self.targets(env, kind)
            name = self.pick(names) if names and self.chance(0.4) else self.new_var(env)
            value = self.expr(kind, env, d)
            line = "%s = %s" % (name, value)
            env[name] = kind
            return [line]
        if k < 0.32:
            return self.aug(env, d)
        if k < 0.38:
            return self.blist_store(env, d)
        if k < 0.40:
            return self.pick([self.const_unpack, lambda e: self.long_list(e, loops)])(env)
        if k < 0.52:
            return [self.print_stmt(env, d)]
        if k < 0.57 and self.cur.global_names:
            g = self.pick(self.cur.global_names)
            return ["%s = %s" % (g, self.expr(self.globals[g], env, d))]
        if k < 0.60:
            call = self.call_expr(self.pick(KINDS + ["None"]), env, d)
            if call:
                return [call]
        if nested_ok and k < 0.72:
            return self.if_stmt(env, depth, loops)
        if nested_ok and k < 0.82 and len(loops) < 2:
            return self.for_stmt(env, depth, loops)
        if nested_ok and k < 0.88 and len(loops) < 2:
            return self.while_stmt(env, depth, loops)
        if loops and k < 0.93:
            return ["if %s:" % self.expr("bool", env, 1),
                    "    " + self.pick(["break", "continue"])]
        if k < 0.96 and depth > 0:
            return ["return %s" % self.ret_expr(env, d)]
        return [self.print_stmt(env, d)]

    def ret_expr(self, env, d):
        if self.cur.ret == "None":
            return "None"
        return self.expr(self.cur.ret, env, d)

    def aug(self, env, d):
        ints = self.targets(env, "int")
        strs = self.targets(env, "str")
        if ints and (not strs or self.chance(0.75)):
            op = self.pick(AUG_OPS if "div" in self.features else
                           [o for o in AUG_OPS if o != "/="])
            rhs = self.expr("int", env, d)
            if op in ("/=", "//=", "%=") and self.chance(0.7):
                rhs = "(%s | 1)" % rhs
            if op in ("<<=", ">>=", "**=") and self.chance(0.8):
                rhs = "(%s & 7)" % rhs
            return ["%s %s %s" % (self.pick(ints), op, rhs)]
        if strs:
            return ["%s += %s" % (self.pick(strs), self.expr("str", env, d))]
        return []

    def blist_store(self, env, d):
        names = self.vars_of(env, "blist")
        if not names:
            return []
        b = self.store_target(names)
        k = self.r.random()
        if k < 0.6:
            i = self.index(env, d)
            line = self.pick(["%s[%s] = %s" % (b, i, self.byte_item(env, d)),
                              "%s[%s] %s %s" % (b, i, self.pick(["+=", "-=", "|=", "^="]),
                                                self.byte_item(env, d)),
                              "del %s[%s]" % (b, i)])
            if self.chance(0.75):  # mostly in range
                return ["if len(%s) > 3:" % b, "    " + line]
            return [line]
        if k < 0.75:
            return ["%s[%s:%s] = %s" % (b, self.bound(env, d), self.bound(env, d),
                                        self.expr("blist", env, d))]
        if k < 0.9:
            lo, hi = self.bound(env, d), self.bound(env, d)
            if self.chance(0.7):
                rhs = "+= %s" % self.expr("blist", env, d)
            else:
                rhs = "*= %s" % self.pick(["2", "0", "(%s & 3)" % self.expr("int", env, d)])
            return ["%s[%s:%s] %s" % (b, lo, hi, rhs)]
        return ["del %s[%s:%s]" % (b, self.bound(env, d), self.bound(env, d))]

    def long_list(self, env, loops):
        """A list display as long as the value stack allows: 64 entries, less
        the iterators of the loops around it (counting while loops too)."""
        names = self.vars_of(env, "int")
        items = [self.pick(names) if names and self.chance(0.05) else str(self.r.randint(0, 255))
                 for _ in range(64 - len(loops))]
        name = self.new_var(env)
        env[name] = "blist"
        return ["%s = [%s]" % (name, ", ".join(items))]

    def const_unpack(self, env):
        """a, b = 0, 'x': a tuple of constants taken apart."""
        names, values = [], []
        for _ in range(self.r.randint(2, 4)):
            kind = self.pick(["int", "int", "str", "bool", "tuple"])
            value = {"int": self.int_lit, "str": self.str_lit, "tuple": self.tuple_lit,
                     "bool": lambda: self.pick(["True", "False", "None"])}[kind]()
            if value == "None":
                kind = "item"
            cands = [n for n in self.targets(env, kind) if n not in names]
            name = self.pick(cands) if cands and self.chance(0.4) else self.new_var(env)
            names.append(name)
            values.append(value)
            env[name] = kind
        return ["%s = %s" % (", ".join(names), ", ".join(values))]

    def print_stmt(self, env, d):
        self.no_calls = "print_calls" not in self.features
        items = [self.print_item(env, d) for _ in range(self.r.randint(0, 4))]
        self.no_calls = False
        end = ", end=''" if items and "end" in self.features and self.chance(0.15) else ""
        return "print(%s%s)" % (", ".join(items), end)

    def print_item(self, env, d):
        for _ in range(20):
            item = self.any_expr(env, d)
            if "hard_prints" in self.features or not hard_print_item(item):
                return item
        return self.int_lit()

    def if_stmt(self, env, depth, loops):
        lines = ["if %s:" % self.expr("bool", env, 2)]
        lines += self.indent(self.block(dict(env), depth + 1, loops, self.r.randint(1, 3)))
        while self.chance(0.3):
            lines.append("elif %s:" % self.expr("bool", env, 2))
            lines += self.indent(self.block(dict(env), depth + 1, loops, self.r.randint(1, 2)))
        if self.chance(0.5):
            lines.append("else:")
            lines += self.indent(self.block(dict(env), depth + 1, loops, self.r.randint(1, 2)))
        return lines

    def loop_body(self, env, outer, depth, loops, trips, head):
        saved = self.cur.mult
        self.cur.mult *= trips
        body = self.block(env, depth + 1, loops + [1], self.r.randint(1, 3))
        lines = head + self.indent(body)
        self.cur.mult = saved
        if self.chance(0.3):
            lines.append("else:")
            lines += self.indent(self.block(dict(outer), depth + 1, loops, 1))
        return lines

    def for_stmt(self, env, depth, loops):
        inner = dict(env)
        var = self.new_var(env)
        k = self.r.random()
        if k < 0.45:
            form = self.pick(["range(%s)" % self.r.randint(0, 6),
                              "range(%s %% 6)" % self.expr("int", env, 1),
                              "range(%d, %d)" % (self.r.randint(-3, 3), self.r.randint(-2, 6)),
                              "range(%d, %d, %d)" % (self.r.randint(-5, 9), self.r.randint(-5, 9),
                                                     self.pick([1, 2, 3, -1, -2]))])
            inner[var] = "int"
        elif k < 0.65:
            form = "%s[:6]" % self.expr("str", env, 1)
            inner[var] = "str"
        elif k < 0.85:
            form = "%s[:6]" % self.expr("tuple", env, 1)
            inner[var] = "item"  # items of mixed kinds: printed and compared only
        else:
            form = "%s[:6]" % self.expr("blist", env, 1)
            inner[var] = "int"
        return self.loop_body(inner, env, depth, loops, 6, ["for %s in %s:" % (var, form)])

    def while_stmt(self, env, depth, loops):
        w = self.new_var(env)
        self.cur.counters.add(w)
        inner = dict(env)
        inner[w] = "int"
        limit = self.r.randint(1, 5)
        cond = "%s < %d" % (w, limit)
        if self.chance(0.5):
            cond += " and %s" % self.expr("bool", env, 1)
        head = ["%s = 0" % w, "while %s:" % cond, "    %s += 1" % w]
        lines = self.loop_body(inner, env, depth, loops, limit, head[:2])
        lines.insert(2, head[2])
        return lines

    # ---------------------------------------------------------- functions
    def function(self, index):
        nparams = self.r.randint(0, 3)
        params = [("p%d" % i, self.pick(["int", "int", "str"])) for i in range(nparams)]
        ret = self.pick(KINDS + ["None", "int", "str"])
        f = Func("f%d" % index, params, ret)
        f.mult = 1
        f.nvars = 0
        f.counters = set()
        f.cost_fits = lambda g: f.cost + f.mult * g.cost <= FUNC_BUDGET

        def add_call(g):
            f.cost += f.mult * g.cost
            f.callees.add(g.name)
        f.add_call = add_call
        writable = [g for g, k in self.globals.items() if k != "blist"]
        f.global_names = self.r.sample(writable, self.r.randint(0, min(2, len(writable))))
        self.cur = f
        env = dict(params)
        env.update({g: k for g, k in self.globals.items()})
        lines = ["def %s(%s):" % (f.name, ", ".join(p for p, _ in params))]
        body = []
        if f.global_names:
            body.append("global " + ", ".join(f.global_names))
        body += self.block(env, 0, [], self.r.randint(2, 6))
        body.append("return %s" % self.ret_expr(env, 2))
        body = self.indent(body)
        if self.layout:
            body = [piece for line in body for piece in
                    (spread(line, self.layout) if self.layout.random() < 0.3 else [line])]
        lines += body
        self.funcs.append(f)
        return lines

    def script(self):
        lines = []
        for i in range(self.r.randint(2, 5)):
            kind = self.pick(KINDS)
            name = "G%d" % i
            self.globals[name] = kind
            value = {"int": self.int_lit, "str": self.str_lit, "tuple": self.tuple_lit,
                     "bool": lambda: self.pick(["True", "False"]),
                     # distinct; equal_list_globals adds equal ones
                     "blist": lambda: "[%s]" % ", ".join(
                         [str(i)] + [str(self.r.randint(0, 255)) for _ in range(self.r.randint(0, 3))])
                     }[kind]()
            lines.append("%s = %s" % (name, value))
        lines += self.equal_list_globals(lines)
        for i in range(self.n_funcs):
            lines.append("")
            lines.append("")
            lines += self.function(i)
        return Script("\n".join(lines) + "\n", self.funcs)


def generate(seed, n_funcs=6, plain=False, hard_prints=True):
    return Gen(random.Random(seed), n_funcs, plain, hard_prints,
               layout=random.Random(seed * 31 + 7)).script()


if __name__ == "__main__":
    import sys
    print(generate(int(sys.argv[1]) if len(sys.argv) > 1 else 1).source)
