"""Debug information of the differential test's scripts, checked against the script.

- Line tables: every function of the `.dbg` file is a `def` of the script
  (same first line), its table starts at node offset 0, its offsets ascend and
  stay inside the function's code, and every line lies between the `def` line
  and the function's last line (Python's `ast`: `lineno` .. `end_lineno`).
- Fault stacks: the frames kvi_sim prints (`File "s.py", line N, in NAME`)
  against the frames of the script in a Python traceback.
"""
import ast
import json
import re
import traceback

SIM_FRAME = re.compile(r'^  File "(.*)", line (\d+), in (\S+)$')


def def_spans(source):
    """{function name: (first line, last line)} of the script's top-level defs."""
    return {n.name: (n.lineno, n.end_lineno) for n in ast.parse(source).body
            if isinstance(n, ast.FunctionDef)}


def table_problems(source, file_name, dbg_text):
    """What is wrong with the line tables of DBG_TEXT for SOURCE (a list)."""
    spans = def_spans(source)
    try:
        doc = json.loads(dbg_text)
    except ValueError as e:
        return ["debug information is no JSON: %s" % e]
    problems = []
    for f in doc.get("functions", []):
        name, lines, size = f.get("name"), f.get("lines", []), f.get("size", 0)
        if name not in spans:
            problems.append("debug information names %r, which the script does not define" % name)
            continue
        first, last = spans[name]
        where = "%s (lines %d..%d, %d bytes of code)" % (name, first, last, size)
        if f.get("file") != file_name or f.get("first_line") != first:
            problems.append("%s: file %r, first line %r" % (where, f.get("file"), f.get("first_line")))
        offsets = [o for o, _ in lines]
        if not lines or offsets[0] != 0:
            problems.append("%s: the table does not start at offset 0: %r" % (where, lines))
        if offsets != sorted(set(offsets)):
            problems.append("%s: offsets not ascending: %r" % (where, lines))
        # The last byte counted in `size` is the fast-space byte, no instruction.
        outside = [e for e in lines if not (0 <= e[0] < size - 1 and first <= e[1] <= last)]
        if outside:
            problems.append("%s: entries outside the function: %r" % (where, outside))
    missing = set(spans) - {f.get("name") for f in doc.get("functions", [])}
    if missing:
        problems.append("no debug information for %s" % ", ".join(sorted(missing)))
    return problems


def sim_stack(stderr):
    """[(function, line)] of kvi_sim's traceback, outermost first."""
    return [(m.group(3), int(m.group(2))) for m in map(SIM_FRAME.match, stderr.splitlines()) if m]


def python_stack(exc, file_name):
    """[(function, line)] of the script's frames in EXC's traceback, outermost first.

    A lambda frame (a thunk the node model wraps an operand in) belongs to
    the function around it: its line stands for that function's line."""
    out = []
    for fr in traceback.extract_tb(exc.__traceback__):
        if fr.filename != file_name:
            continue
        if fr.name == "<lambda>" and out:
            out[-1] = (out[-1][0], fr.lineno)
        else:
            out.append((fr.name, fr.lineno))
    return out


def stack_problems(sim, python):
    """How kvi_sim's stack differs from Python's: the innermost line, the
    function names, and each outer frame's line (that of its call)."""
    if not sim:
        return ["kvi_sim printed no traceback"]
    problems = []
    if sim[-1][1] != python[-1][1]:
        problems.append("fault on line %d in kvi_sim, line %d in Python" % (sim[-1][1], python[-1][1]))
    if [n for n, _ in sim] != [n for n, _ in python] or sim[:-1] != python[:-1]:
        problems.append("stack %s in kvi_sim, %s in Python" % (sim, python))
    return problems
