#!/usr/bin/python3
"""What a node.call from Python costs over the call inside the node: 10,000
calls of a small function through kivo.Node against a loop making the same
10,000 calls inside the node. The loop runs as `kvi_sim --call` (less a run
making none), but a process start dwarfs its calls and varies more than they
take, so the overhead is taken against the same loop called once in process,
which runs the same interpreter.

Usage: bench/python_call_bench.py [build-dir] [ignored benchmark options...]
"""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CALLS = 10_000
ROUNDS = 5


def best(f, rounds=ROUNDS):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    build = Path(sys.argv[1] if len(sys.argv) > 1 and not sys.argv[1].startswith("-") else root / "build")
    sys.path.insert(0, str(build.resolve() / "python"))
    import kivo

    with tempfile.TemporaryDirectory() as tmp:
        image = kivo.compile(root / "bench" / "data" / "call_loop.py", Path(tmp) / "call_loop.kvi")
        node = kivo.Node(image)
        node.run(ms=0)

        def from_python():
            call = node.call
            for i in range(CALLS):
                call("small", i)

        sim = kivo.compiler.program("kvi_sim")

        def in_node(n):
            return lambda: subprocess.run([sim, os.fspath(image.path), "--call=loop", str(n)], check=True,
                                          stdout=subprocess.DEVNULL)

        python_s = best(from_python)
        loop_in_process_s = best(lambda: node.call("loop", CALLS))
        # A process start dwarfs the calls: the fastest of many runs each.
        loop_s = best(in_node(CALLS), 4 * ROUNDS)
        empty_s = best(in_node(0), 4 * ROUNDS)
    print(f"{CALLS} node.call from Python: {python_s * 1e3:.2f} ms")
    print(f"{CALLS} calls inside one kvi_sim --call: {(loop_s - empty_s) * 1e3:.2f} ms "
          f"(run {loop_s * 1e3:.2f} ms less {empty_s * 1e3:.2f} ms without calls)")
    print(f"{CALLS} calls inside one node.call: {loop_in_process_s * 1e3:.2f} ms")
    print(f"binding overhead per call: {(python_s - loop_in_process_s) / CALLS * 1e6:.2f} us")
    return 0


if __name__ == "__main__":
    sys.exit(main())
