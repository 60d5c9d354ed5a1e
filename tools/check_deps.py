#!/usr/bin/env python3
"""Check the module layering of src/kivo_compiler.

Every module is a folder whose CMakeLists.txt calls
kivo_module(NAME DEPS a b c ...). A source file of a module may include
headers of its own module and of the modules its DEPS list names (a module
that includes a header says so itself, even when a dependency would bring
it in). Fails when a file includes a header of a module its
module does not depend on, or when the DEPS graph has a cycle.

Usage: tools/check_deps.py [SOURCE_ROOT]   (default: the checkout's src/)
"""
import os
import re
import sys

KIVO_MODULE = re.compile(r"kivo_module\(\s*(\w+)((?:[^)]*))\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"kivo_compiler/(\w+)/', re.M)


CHECKOUT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def read_modules(root):
    modules = {}
    base = os.path.join(root, "kivo_compiler")
    for name in sorted(os.listdir(base)):
        lists = os.path.join(base, name, "CMakeLists.txt")
        if not os.path.isfile(lists):
            continue
        with open(lists) as f:
            m = KIVO_MODULE.search(f.read())
        if not m:
            continue
        words = m.group(2).split()
        deps = []
        if "DEPS" in words:
            for w in words[words.index("DEPS") + 1:]:
                if w == "LIBS":
                    break
                deps.append(w)
        modules[m.group(1)] = deps
    return modules


def find_cycle(modules):
    state = {}

    def visit(n, path):
        state[n] = 1
        for d in modules.get(n, []):
            if state.get(d) == 1:
                return path + [n, d]
            if d not in state:
                found = visit(d, path + [n])
                if found:
                    return found
        state[n] = 2
        return None

    for n in modules:
        if n not in state:
            found = visit(n, [])
            if found:
                return found
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(CHECKOUT, "src")
    modules = read_modules(root)
    if not modules:
        print(f"check_deps: no modules found under {root}", file=sys.stderr)
        return 2
    problems = []
    for name, deps in modules.items():
        for d in deps:
            if d not in modules:
                problems.append(f"{name}: DEPS names '{d}', which is not a module")
    cycle = find_cycle(modules)
    if cycle:
        problems.append("dependency cycle: " + " -> ".join(cycle))
    base = os.path.join(root, "kivo_compiler")
    for name, deps in modules.items():
        allowed = set(deps) | {name}
        folder = os.path.join(base, name)
        for dirpath, _, files in os.walk(folder):
            for fn in sorted(files):
                if not fn.endswith((".cpp", ".hpp", ".def", ".h")):
                    continue
                path = os.path.join(dirpath, fn)
                with open(path, errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    used = m.group(1)
                    if used not in allowed:
                        line = text.count("\n", 0, m.start()) + 1
                        rel = os.path.relpath(path, CHECKOUT)
                        problems.append(
                            f"{rel}:{line}: module '{name}' includes a header of "
                            f"'{used}', which is not among its DEPS")
    for p in problems:
        print(p)
    if problems:
        print(f"check_deps: {len(problems)} problem(s) in {len(modules)} modules",
              file=sys.stderr)
        return 1
    print(f"check_deps: {len(modules)} modules, layering clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
