#!/usr/bin/env python3
"""Differential test: kvi_generator + kvi_sim against the node model in CPython.

Random scripts (script_gen) are compiled with kvi_generator; every function
the translator accepts is called with kvi_sim and with the model (node_model),
and the printed text, the result or the fault must agree. Functions the
translator refuses are dropped (with the functions calling them) and counted
by reason; a fixed case must compile, and a crash or internal error of the
translator counts as a disagreement. The cases of differential_cases.py run
first, then the random ones.

Every compile is with -g. The line tables of each compiled script must lie
inside each function's own lines and cover its code (line_check), and some
scripts are compiled again without -g for the same image bytes. A call that
faults alike in both is compared further: kvi_sim's traceback against the
traceback of the model's exception. The model is CPython running the script
with node semantics, so it raises where the node faults, including the
node-only faults (16-bit limits, read-only lists) that plain Python would not
raise or would raise elsewhere once values differ; its lines are CPython's,
as each operation it rewrites keeps its place. The innermost line, the
function names and each outer frame's line (that of its call) must agree. A
fault whose exception has no frame of the script is skipped and counted;
fewer than --min-stacks compared fails.

Exit status: 0 when everything agreed and at least --min-compared functions
were compared, else 1."""
import argparse
import ast
import collections
import multiprocessing
import os
import random
import re
import subprocess
import sys
import tempfile
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import differential_cases  # noqa: E402
import line_check  # noqa: E402
import node_model as nm  # noqa: E402
import script_gen  # noqa: E402

FAULT_LINE = re.compile(r"^kvi_sim: fault in (.*?) at (\d+) \((.*?)\): (.*?)(?: \(compile with -g for source lines\))?$")
# The form with debug information, below its traceback.
DEBUG_FAULT_LINE = re.compile(r"^kvi_sim: fault: (.*) \(\S+ at node offset \d+\)$")
TIMEOUT = 60
SAME_IMAGE_EVERY = 40  # random scripts compiled also without -g, one in this many


class Tools:
    def __init__(self, bin_dir):
        self.generator = os.path.join(bin_dir, "kvi_generator")
        self.sim = os.path.join(bin_dir, "kvi_sim")
        for p in (self.generator, self.sim):
            if not os.access(p, os.X_OK):
                sys.exit("differential: %s is missing" % p)


# ------------------------------------------------------------- compiling

def refusal_reason(stderr):
    """A refusal message without its place and names, to count refusals by."""
    lines = [l for l in stderr.splitlines() if l.strip() and "warning" not in l.lower()
             and not l.startswith(("INFO:", "Unexpected failure"))]
    line = lines[0] if lines else "no message"
    line = re.sub(r"^kivo::InternalError: ", "internal error: ", line)
    line = re.sub(r"^kivo::\w+: ", "", line)
    line = re.sub(r"^\S+:\d+:\s*", "", line)          # FILE:LINE:
    line = re.sub(r"\((\S+\.py, )?function \w+\(\)\)", "", line)
    line = re.sub(r"'[^']*'|\"[^\"]*\"", "'…'", line)
    line = re.sub(r"\b(line )?\d+\b", "N", line)
    line = re.sub(r"\b[fGpv]\d+\b", "NAME", line)
    return line.strip()


def refused_function(stderr, names):
    """The script function a compile failure names."""
    for m in re.finditer(r"\b(f\d+)\b", stderr):
        if m.group(1) in names:
            return m.group(1)
    return None


def translator_fault(p):
    """A compile that crashed or failed inside the translator, not a refusal."""
    text = p.stderr.lower()
    return p.returncode not in (0, 1) or "internal error" in text or "unexpected failure" in text


def debug_problems(tools, workdir, text, same_image):
    """Checks the debug information of the image just compiled from TEXT; with
    SAME_IMAGE also that a compile without -g gives the same image bytes."""
    with open(os.path.join(workdir, "s.kvi.dbg")) as f:
        problems = line_check.table_problems(text, "s.py", f.read())
    if same_image:
        os.makedirs(os.path.join(workdir, "plain"), exist_ok=True)
        p = subprocess.run([tools.generator, "s.py", os.path.join("plain", "s.kvi")], cwd=workdir,
                           timeout=TIMEOUT, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, errors="replace")
        with open(os.path.join(workdir, "s.kvi"), "rb") as a:
            with_g = a.read()
        if p.returncode != 0:
            problems.append("compiles with -g but not without it: %s" % p.stderr.strip())
        else:
            with open(os.path.join(workdir, "plain", "s.kvi"), "rb") as b:
                if b.read() != with_g:
                    problems.append("the image compiled with -g differs from the one without it")
    return problems


def compile_script(tools, workdir, source, names, same_image=False):
    """Compiles SOURCE with debug information, dropping refused functions until
    the rest compiles; checks the line tables of what compiled.

    Returns (image path or None, kept names, {name: refusal reason}, problems,
    the text compiled)."""
    refused = {}
    problems = []
    kept = list(names)
    script = Script(source)
    while True:
        path = os.path.join(workdir, "s.py")
        text = script.without(set(names) - set(kept))
        with open(path, "w") as f:
            f.write(text)
        image = os.path.join(workdir, "s.kvi")
        p = subprocess.run([tools.generator, "-g", "s.py", "s.kvi"], cwd=workdir, timeout=TIMEOUT,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           errors="replace")
        if p.returncode == 0 and os.path.exists(image):
            problems += debug_problems(tools, workdir, text, same_image)
            return image, kept, refused, problems, text
        if translator_fault(p):
            problems.append("kvi_generator status %d: %s" % (p.returncode, p.stderr.strip()))
        bad = refused_function(p.stderr, kept)
        if bad is None:
            # A failure that names no function: count every function as refused by it.
            reason = refusal_reason(p.stderr or p.stdout)
            refused.update({n: reason for n in kept})
            return None, [], refused, problems, text
        refused[bad] = refusal_reason(p.stderr)
        callers = script.callers_of(bad, kept)
        for n in callers:
            refused[n] = "calls a refused function"
        kept = [n for n in kept if n != bad and n not in callers]
        if not kept:
            return None, [], refused, problems, text


class Script:
    """Script text split into its module lines and its functions."""

    def __init__(self, source):
        self.head = []
        self.funcs = collections.OrderedDict()
        cur = None
        for line in source.splitlines():
            m = re.match(r"def (\w+)\(", line)
            if m:
                cur = m.group(1)
                self.funcs[cur] = []
            if cur is None:
                self.head.append(line)
            else:
                self.funcs[cur].append(line)

    def without(self, names):
        lines = list(self.head)
        for name, body in self.funcs.items():
            if name not in names:
                lines += body
        return "\n".join(lines) + "\n"

    def callers_of(self, name, kept):
        """Kept functions that call NAME, directly or through others."""
        out = set()
        todo = [name]
        while todo:
            n = todo.pop()
            pat = re.compile(r"\b%s\b" % n)
            for k in kept:
                if k not in out and k != name and pat.search("\n".join(self.funcs[k][1:])):
                    out.add(k)
                    todo.append(k)
        return out


# ----------------------------------------------------------------- running

def parse_value(text):
    """A result in the analyser's notation, as a model value."""
    v = ast.literal_eval(text)
    return from_literal(v)


def from_literal(v):
    if isinstance(v, bytes):
        return v.decode("latin-1")
    if isinstance(v, list):
        return nm.ByteList([from_literal(x) for x in v])
    if isinstance(v, tuple):
        return tuple(from_literal(x) for x in v)
    return v


def same_value(a, b):
    """Same kind and same print form, so that False and 0 inside tuples differ."""
    return nm.kind(a) == nm.kind(b) and nm.quoted(a) == nm.quoted(b)


def run_sim(tools, image, name, args):
    """(printed text, result, command, stack): the stack of a fault's traceback."""
    # A leading space keeps a negative number from reading as an option.
    cmd = [tools.sim, image, "--call=" + name] + [" " + repr(a) for a in args]
    p = subprocess.run(cmd, timeout=TIMEOUT, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = p.stdout.decode("latin-1")
    err = p.stderr.decode("latin-1").strip()
    if p.returncode == 1:
        lines = err.splitlines()
        # The traceback ends with the fault line and the innermost frame's locals.
        for i, line in enumerate(lines):
            m = DEBUG_FAULT_LINE.match(line)
            if m:
                return out, ("fault", m.group(1)), cmd, line_check.sim_stack("\n".join(lines[:i]))
            m = FAULT_LINE.match(line)
            if m:
                return out, ("fault", m.group(4)), cmd, []
        return out, ("error", "status 1: " + err), cmd, None
    if p.returncode != 0:
        return out, ("error", "status %d: %s" % (p.returncode, err)), cmd, None
    lines = out.split("\n")
    if len(lines) < 2 or lines[-1] != "" or not lines[-2].startswith("=> "):
        return out, ("error", "no result line"), cmd, None
    printed = "\n".join(lines[:-2])
    printed = printed + "\n" if len(lines) > 2 else ""
    try:
        return printed, ("ok", parse_value(lines[-2][3:])), cmd, None
    except (ValueError, SyntaxError):
        return out, ("error", "unreadable result %r" % lines[-2]), cmd, None


def expected_text(model_out, result):
    """Printed text as kvi_sim shows it: a result line starts on a line of its own."""
    if result[0] == "ok" and model_out and not model_out.endswith("\n"):
        return model_out + "\n"
    return model_out


def compare(tools, image, code, name, args, stats):
    """None when kvi_sim and the model agree, else a description. Where both
    fault alike, the stacks are compared too (counted in STATS)."""
    m_out, m_res, exc = nm.run_traced(code, name, args)
    s_out, s_res, cmd, s_stack = run_sim(tools, image, name, args)
    want = expected_text(m_out, m_res)
    problems = []
    if s_res[0] == "error":
        problems.append("kvi_sim: %s" % s_res[1])
    elif s_res[0] != m_res[0]:
        problems.append("model %s %r, kvi_sim %s %r" % (m_res + s_res))
    elif s_res[0] == "fault" and nm.fault_kind(s_res[1]) != nm.fault_kind(m_res[1]):
        problems.append("model fault %r, kvi_sim fault %r" % (m_res[1], s_res[1]))
    elif s_res[0] == "ok" and not same_value(s_res[1], m_res[1]):
        problems.append("model result %r, kvi_sim result %r" % (m_res[1], s_res[1]))
    if s_res[0] != "error" and s_out != want:
        problems.append("model printed %r, kvi_sim printed %r" % (want, s_out))
    if not problems and s_res[0] == "fault":
        problems += compare_stacks(s_stack, exc, code.co_filename, stats)
    if not problems:
        return None, m_res
    return "%s\n  %s" % (" ".join(cmd[1:]), "\n  ".join(problems)), m_res


def compare_stacks(s_stack, exc, file_name, stats):
    """kvi_sim's fault stack against the script frames of the model's exception."""
    py_stack = line_check.python_stack(exc, file_name)
    if not py_stack:
        stats["fault stacks skipped: no script frame in Python"] += 1
        return []
    stats["fault stacks compared"] += 1
    return line_check.stack_problems(s_stack, py_stack)


def choose_args(rnd, params):
    out = []
    for _, k in params:
        if k == "int":
            out.append(nm.wrap(rnd.choice(script_gen.INT_EDGES)) if rnd.random() < 0.3
                       else rnd.randint(-60, 60))
        else:
            out.append("".join(rnd.choice(script_gen.SAFE) for _ in range(rnd.randint(0, 7))))
    return out


# ------------------------------------------------------------------ a unit

def check_script(job):
    """Compiles one script and compares every function it keeps."""
    tools, label, source, calls, strict, same_image = job
    stats = collections.Counter()
    reasons = collections.Counter()
    reports = []
    warnings.simplefilter("ignore")
    names = [c[0] for c in calls]
    with tempfile.TemporaryDirectory(prefix="kvi_diff_") as tmp:
        image, kept, refused, problems, text = compile_script(tools, tmp, source, names,
                                                              same_image)
        for n, why in refused.items():
            reasons[why] += 1
            if strict and not problems:  # a fixed case must compile
                stats["disagreements"] += 1
                reports.append("%s: %s refused: %s\n%s" % (label, n, why, source))
        for p in problems:
            stats["disagreements"] += 1
            reports.append("%s: %s\n%s" % (label, p, source))
        # The model runs the text compiled, so that its lines are the image's.
        code = nm.compile_script(text)
        for name, args in calls:
            if name not in kept:
                continue
            report, res = compare(tools, image, code, name, args, stats)
            stats["compared"] += 1
            stats["faulting" if res[0] == "fault" else "returning"] += 1
            if report:
                stats["disagreements"] += 1
                reports.append("%s: %s\n%s" % (label, report, source))
    return stats, reasons, reports


def case_jobs(tools):
    for i, case in enumerate(differential_cases.CASES):
        yield tools, "case %d (%s)" % (i, case["why"]), case["source"], case["calls"], True, True


def random_jobs(tools, seed, n_scripts, per_script, hard_prints):
    for i in range(n_scripts):
        s = seed * 1000003 + i
        script = script_gen.generate(s, per_script, hard_prints=hard_prints)
        rnd = random.Random(s)
        calls = [(f.name, choose_args(rnd, f.params)) for f in script.funcs]
        # A few scripts are compiled without -g too, for the same image.
        yield tools, "seed %d" % s, script.source, calls, False, i % SAME_IMAGE_EVERY == 0


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--functions", type=int, default=3000, help="random functions to generate")
    ap.add_argument("--per-script", type=int, default=8)
    ap.add_argument("--min-compared", type=int, default=None,
                    help="fail when fewer functions were compared (default: half of --functions)")
    ap.add_argument("--min-stacks", type=int, default=None,
                    help="fail when fewer fault stacks were compared with Python's "
                    "(default: a tenth of --functions)")
    ap.add_argument("--bin-dir", default=os.path.join(root, "build", "bin"))
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--simple-prints", action="store_true",
                    help="print items without and/or, conditional expressions, chained "
                    "comparisons or list displays (for a translator that refuses them)")
    ap.add_argument("--show", type=int, default=5, help="disagreements to print in full")
    opt = ap.parse_args()
    tools = Tools(opt.bin_dir)
    n_scripts = max(1, opt.functions // opt.per_script)
    minimum = opt.functions // 2 if opt.min_compared is None else opt.min_compared
    min_stacks = opt.functions // 10 if opt.min_stacks is None else opt.min_stacks

    jobs = list(case_jobs(tools)) + list(random_jobs(tools, opt.seed, n_scripts, opt.per_script,
                                                      not opt.simple_prints))
    total = collections.Counter()
    reasons = collections.Counter()
    shown = 0
    with multiprocessing.Pool(opt.jobs) as pool:
        for stats, why, reports in pool.imap_unordered(check_script, jobs):
            total.update(stats)
            reasons.update(why)
            for r in reports:
                if shown < opt.show:
                    print("DISAGREEMENT " + r)
                else:
                    print("DISAGREEMENT " + r.split("\n")[0] + " ...")
                shown += 1
    print("skipped by reason:")
    for why, n in reasons.most_common():
        print("  %5d  %s" % (n, why))
    print("differential: %d functions compared (%d returned, %d faulted), %d skipped, "
          "%d disagreements" % (total["compared"], total["returning"], total["faulting"],
                                sum(reasons.values()), total["disagreements"]))
    print("differential: fault stacks: %d compared with Python's, %d skipped "
          "(no script frame in Python's traceback)"
          % (total["fault stacks compared"], total["fault stacks skipped: no script frame in Python"]))
    if total["compared"] < minimum:
        print("differential: fewer than %d functions compared" % minimum)
        return 1
    if total["fault stacks compared"] < min_stacks:
        print("differential: fewer than %d fault stacks compared" % min_stacks)
        return 1
    return 1 if total["disagreements"] else 0


if __name__ == "__main__":
    sys.exit(main())
