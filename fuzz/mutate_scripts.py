#!/usr/bin/env python3
"""Script-mutation fuzzing of kvi_generator.

Takes the example scripts and the listing corpus scripts, applies random
token and line mutations, compiles each mutant with kvi_generator (best
built with -DKIVO_SANITIZE=ON) under a time limit, and sorts the outcomes:

  success        status 0, the image written and read back by kvi_analysis
  clean failure  status 1, a message on stderr, no image written
  crash          a signal, a sanitizer report, an "Unexpected failure" that
                 names a C++ type, any other status, an image that does not
                 read back, or an image left behind by a failed compile
  hang           the time limit ran out

Exits 1 when anything crashed or hung; the scripts that did are kept in the
findings folder with their command line and stderr.

  mutate_scripts.py --generator build-asan/bin/kvi_generator --count 300 --seed 1
"""
import argparse
import concurrent.futures
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import tokenize
import warnings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SEED_DIRS = ["examples", "tests/data/py37"]

INTERESTING_NUMBERS = ["0", "-1", "1", "255", "256", "-32768", "32767", "65535", "65536",
                       "2147483648", "10 ** 30", "0x7fff", "99999999999999999999999"]
INTERESTING_STRINGS = ["''", "'x'", "b''", "b'\\x00\\xff'", "'caf\\xe9'", "'a' * 300",
                       "'%s' % 1", "'\\n  File \"x\", line 1'", "b'z' * 70000"]
SNIPPETS = [
    "global G", "return", "return None", "pass", "x = (1,) * 300", "x = tuple(range(300))",
    "def f():\n    pass", "import kivostack.constants", "from kivostack.constants.nvparams import *",
    "raise ValueError('x')", "x = " + "(" * 60 + "1" + ")" * 60,
    "x = " + "+".join(["1"] * 400), "@setHook(HOOK_1S)", "@API", "API('f')",
    "EXPORT('rpc', 'common', debugging='all')", "print('x' * 40, 1, None)",
    "if x:\n    if y:\n        if z:\n            return 1", "for i in range(3):\n    break",
    "x = {1: 2}", "x = [1, 2, 300]", "x = lambda: 1", "class C:\n    pass", "del x",
    "import_c('nofile.c')", "x = y = z = 0", "a, b = b, a", "x = not x", "x += 1",
]
OPERATORS = ["+", "-", "*", "/", "%", "**", "<<", ">>", "&", "|", "^", "~", "<", ">", "==",
             "!=", "<=", ">=", "and", "or", "not", "in", "is", "(", ")", "[", "]", ":", ",", "="]
KEYWORDS = ["def", "return", "if", "elif", "else", "while", "for", "break", "continue", "pass",
            "global", "None", "True", "False", "import", "from", "lambda", "yield", "try"]


def tokens_of(text):
    """(start offset, end offset, text) of each token; whitespace-split when the
    text does not tokenize."""
    line_starts = [0]
    for line in text.splitlines(keepends=True):
        line_starts.append(line_starts[-1] + len(line))
    out = []
    try:
        for tok in tokenize.generate_tokens(io.StringIO(text).readline):
            if tok.type in (tokenize.NAME, tokenize.NUMBER, tokenize.STRING, tokenize.OP):
                (sr, sc), (er, ec) = tok.start, tok.end
                out.append((line_starts[sr - 1] + sc, line_starts[er - 1] + ec, tok.string))
    except (tokenize.TokenError, IndentationError, SyntaxError):
        out = [(m.start(), m.end(), m.group()) for m in re.finditer(r"\S+", text)]
    return out


def mutate_once(text, rng, vocabulary, toks):
    lines = text.split("\n")
    kind = rng.randrange(12)
    if kind <= 4:
        if not toks:
            return text + "\n" + rng.choice(SNIPPETS) + "\n"
        start, end, tok = rng.choice(toks)
        if kind == 0:
            new = rng.choice(vocabulary)
        elif kind == 1:
            new = rng.choice(INTERESTING_NUMBERS) if not tok[:1].isalpha() else rng.choice(KEYWORDS)
        elif kind == 2:
            new = rng.choice(INTERESTING_STRINGS)
        elif kind == 3:
            new = rng.choice(OPERATORS)
        else:
            new = ""
        return text[:start] + new + text[end:]
    i = rng.randrange(len(lines))
    if kind == 5:
        del lines[i]
    elif kind == 6:
        lines.insert(i, lines[rng.randrange(len(lines))])
    elif kind == 7:
        j = rng.randrange(len(lines))
        lines[i], lines[j] = lines[j], lines[i]
    elif kind == 8:
        indent = re.match(r"\s*", lines[i]).group()
        lines[i] = rng.choice(["", "    ", indent + "    ", indent[4:]]) + lines[i].lstrip()
    elif kind == 9:
        indent = re.match(r"\s*", lines[i]).group()
        snippet = rng.choice(SNIPPETS).replace("\n", "\n" + indent)
        lines.insert(i, indent + snippet)
    elif kind == 10:
        lines[i] = lines[i] * rng.choice([2, 3])
    else:
        # Many copies of one function: large scripts.
        lines.append("\n".join("def g%d():\n    return %d" % (n, n) for n in range(rng.choice([50, 200]))))
    return "\n".join(lines)


def parses(text):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            compile(text, "<mutant>", "exec")
            return True
        except (SyntaxError, ValueError):
            return False


def mutant(seed_text, rng, vocabulary):
    """Mostly mutants that still parse, so that they get past the parser into
    the translator and the image builder; a quarter as they come."""
    keep_parsing = rng.random() < 0.75
    text = seed_text
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3, 4, 6])):
        toks = tokens_of(text)
        for _attempt in range(8):
            candidate = mutate_once(text, rng, vocabulary, toks)
            if not keep_parsing or parses(candidate):
                text = candidate
                break
    return text


def seed_scripts(root):
    seeds = []
    for d in SEED_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, d)):
            for name in sorted(files):
                if not name.endswith(".py") or name.startswith("test_"):  # pytest tests, not scripts
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                if "import_c" in text:  # the native toolchain is slow; fuzzed on its own
                    continue
                seeds.append((path, text))
    seeds.sort()
    return seeds


CXX_TYPE = re.compile(r"\b(?:std|kivo|docopt|nlohmann)::[A-Za-z_:]+")
SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:")


def classify(result, image, analysis):
    if result is None:
        return "hang", "time limit"
    status, err = result.returncode, result.stderr
    if status < 0:
        return "crash", "signal %d" % -status
    if SANITIZER.search(err):
        return "crash", "sanitizer report"
    if "Unexpected failure" in err and CXX_TYPE.search(err):
        return "crash", "unexpected failure: " + CXX_TYPE.search(err).group()
    if status == 0:
        if not os.path.exists(image):
            return "crash", "status 0 without an image"
        if analysis is not None and analysis.returncode != 0:
            return "crash", "image does not read back: " + analysis.stderr.strip()[-200:]
        return "success", ""
    if status == 1:
        if os.path.exists(image):
            return "crash", "failed compile left an image"
        if not err.strip():
            return "crash", "status 1 without a message"
        return "clean failure", ""
    return "crash", "status %d" % status


# The listing corpus scripts call functions of a module "mod" they do not hold.
MOD_STUB = "def fa(a=0, b=0, c=0):\n    return a\n\ndef fb(a=0, b=0, c=0):\n    return b\n"


def run_one(args, index, seeds, examples, vocabulary):
    # Each mutant from its own generator: the same seed gives the same
    # scripts whatever the number of jobs.
    rng = random.Random("%d:%d" % (args.seed, index))
    # Half from the examples, which compile: mutants of them reach the image builder.
    seed_path, seed_text = rng.choice(examples if rng.random() < 0.5 else seeds)
    options = rng.choice([[], [], ["-m"], ["-d", "-m"]])
    text = mutant(seed_text, rng, vocabulary)
    work = tempfile.mkdtemp(prefix="kivo-mutant-")
    try:
        seed_dir = os.path.dirname(seed_path)
        for name in os.listdir(seed_dir):  # sibling modules the script may import
            if name.endswith(".py"):
                shutil.copy(os.path.join(seed_dir, name), work)
        if not os.path.exists(os.path.join(work, "mod.py")):
            with open(os.path.join(work, "mod.py"), "w", encoding="utf-8") as f:
                f.write(MOD_STUB)
        script = os.path.join(work, os.path.basename(seed_path))
        with open(script, "w", encoding="utf-8") as f:
            f.write(text)
        cmd = [args.generator] + options + [os.path.basename(seed_path), "out.kvi"]
        env = dict(os.environ)
        try:
            result = subprocess.run(cmd, cwd=work, env=env, capture_output=True, text=True,
                                    errors="replace", timeout=args.timeout)
        except subprocess.TimeoutExpired:
            result = None
        image = os.path.join(work, "out.kvi")
        analysis = None
        if result is not None and result.returncode == 0 and os.path.exists(image) and args.analysis:
            analysis = subprocess.run([args.analysis, image], cwd=work, capture_output=True,
                                      text=True, errors="replace", timeout=args.timeout)
        verdict, why = classify(result, image, analysis)
        if verdict in ("crash", "hang"):
            keep = os.path.join(args.findings, "%05d_%s" % (index, os.path.basename(seed_path)))
            shutil.copy(script, keep)
            with open(keep + ".txt", "w", encoding="utf-8") as f:
                f.write("cd <folder of the script> && " + " ".join(cmd[1:]) + "\n" + why + "\n")
                f.write(result.stderr[-6000:] if result is not None else "")
        return verdict, why
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--generator", required=True)
    p.add_argument("--analysis", help="kvi_analysis, to read every image back")
    p.add_argument("--count", type=int, default=300)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--timeout", type=float, default=60.0)
    p.add_argument("--jobs", type=int, default=2)
    p.add_argument("--findings", default=None)
    args = p.parse_args()
    args.generator = os.path.abspath(args.generator)
    args.analysis = args.analysis and os.path.abspath(args.analysis)
    if not os.access(args.generator, os.X_OK):
        sys.exit("no generator at " + args.generator)
    args.findings = args.findings or tempfile.mkdtemp(prefix="kivo-mutation-findings-")
    os.makedirs(args.findings, exist_ok=True)

    seeds = seed_scripts(ROOT)
    if len(seeds) < 10 or not any("/examples/" in path for path, _ in seeds):
        sys.exit("too few seed scripts: %d" % len(seeds))
    vocabulary = sorted({tok for _, text in seeds for _, _, tok in tokens_of(text)})
    examples = [s for s in seeds if "/examples/" in s[0]]
    counts = {"success": 0, "clean failure": 0, "crash": 0, "hang": 0}
    reasons = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, args, i, seeds, examples, vocabulary)
                   for i in range(args.count)]
        for done, future in enumerate(concurrent.futures.as_completed(futures), 1):
            verdict, why = future.result()
            counts[verdict] += 1
            if done % 250 == 0 and done < args.count:
                print("  after %d: %s" % (done, ", ".join("%s %d" % kv for kv in counts.items())),
                      flush=True)
            if why and verdict in ("crash", "hang"):
                reasons[why] = reasons.get(why, 0) + 1
    print("mutated scripts: %d (seed %d)" % (args.count, args.seed))
    for k, v in counts.items():
        print("  %-14s %d" % (k, v))
    for why, n in sorted(reasons.items(), key=lambda kv: -kv[1]):
        print("    %4d  %s" % (n, why))
    if counts["crash"] or counts["hang"]:
        print("kept in " + args.findings)
        return 1
    shutil.rmtree(args.findings, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
