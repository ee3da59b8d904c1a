#!/usr/bin/env python3
"""The board's operation table: instructions the virtual board executes per Python operation.

Each row is a small program run at the raw prompt of the simulated board with `--count`: a loop
of N iterations whose body is the operation, run once with N and once with 0 iterations, so that
boot, prompt and compilation cancel out; the difference divided by N is the cost of one
iteration. The loop rows give that cost as it is; every other row has the cost of the empty
loop of its kind (for over range, in a function) subtracted, so it shows the operation alone.
Collections caused by what an operation allocates are part of its cost.

Beside each count the table shows the bytes the operation leaves allocated on the heap per
iteration (gc.mem_alloc() around the loop with the collector disabled, on the native port,
which has the board's word size and heap).

Usage: benchmarks/ops.py [--baseline FILE] [--write-baseline FILE] [ROW ...]
"""
import argparse
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NATIVE = os.path.join(ROOT, "build", "kestrel-native")
SIM = os.path.join(ROOT, "build", "kestrel-sim")
FIRMWARE = os.path.join(ROOT, "build", "kestrel.elf")
BASELINE = os.path.join(HERE, "ops-baseline.json")
RAW_OK = b"raw REPL; CTRL-B to exit\r\n>OK"

N = 1000

# name, kind, set-up lines, loop body lines. Kind "for": the body runs in `for _ in range(n)`
# inside a function, and the empty such loop is subtracted; the loop kinds are measured whole.
PRELUDE = """
class C:
    def __init__(self):
        self.a = 1
        self.b = 2
    def m(self):
        return self
class Small:
    def __init__(self):
        self.a = 1
def two(a, b):
    return a
def gen():
    while True:
        yield 1
G = 5
"""

ROWS = [
    ("for over range, empty body", "loop", "", "for i in range(n):\n    pass"),
    ("while i < n: i += 1, in a function", "loop", "i = 0",
     "while i < n:\n    i += 1"),
    ("while i < n: i += 1, at module level", "module", "", "i = 0\nwhile i < n:\n    i += 1"),
    ("for over range, empty body, at module level", "module", "", "for i in range(n):\n    pass"),
    ("local load (y = x)", "for", "x = 1", "y = x"),
    ("global load (y = G)", "for", "", "y = G"),
    ("attribute load on an instance (y = o.a)", "for", "o = C()", "y = o.a"),
    ("method call (o.m())", "for", "o = C()", "o.m()"),
    ("call with two arguments (two(x, x))", "for", "x = 1\nf = two", "f(x, x)"),
    ("small-integer add (y = x + 1)", "for", "x = 1", "y = x + 1"),
    ("float multiply (y = a * b)", "for", "a = 1.5\nb = 2.5", "y = a * b"),
    ("list.append (l.append(x))", "for", "l = []\nx = 1", "l.append(x)"),
    ("dict store, str key (d['k'] = x)", "for", "d = {}\nx = 1", "d['k'] = x"),
    ("dict load, str key (y = d['k'])", "for", "d = {'k': 1}", "y = d['k']"),
    ("str concatenation (y = s + t)", "for", "s = 'abc'\nt = 'def'", "y = s + t"),
    ("instance of a small class (Small())", "for", "", "Small()"),
    ("raise and catch (try: raise E / except)", "for", "",
     "try:\n    raise ValueError\nexcept ValueError:\n    pass"),
    ("generator step (next(g))", "for", "g = gen()\nnx = next", "nx(g)"),
]


def indent(text, depth):
    return "".join(" " * depth + line + "\n" for line in text.splitlines() if line.strip())


def program(kind, setup, body, n, measure_alloc=False):
    """Source of one measurement: the loop with n iterations inside a function (or at module
    level for the module row). With measure_alloc the program prints the bytes allocated."""
    if kind == "module":
        return PRELUDE + "n = %d\n" % n + body + "\n"
    loop = body if kind == "loop" else "for _ in range(n):\n" + indent(body, 4)
    src = PRELUDE + "def run(n):\n" + indent(setup, 4)
    if measure_alloc:
        # One pass first, so that one-time growth (a dict's first table) is not counted.
        src += indent("import gc\nn0 = n\nn = 1\n" + loop + "\nn = n0\ngc.collect()\ngc.disable()\n"
                      "m0 = gc.mem_alloc()", 4)
    src += indent(loop, 4)
    if measure_alloc:
        src += indent("m1 = gc.mem_alloc()\ngc.enable()\nprint(m1 - m0)", 4)
    return src + "run(%d)\n" % n


def raw_input_bytes(source):
    return b"\r\x01" + source.encode() + b"\x04"


def board_count(source):
    proc = subprocess.run([SIM, "--count", "--clock", "virtual", FIRMWARE],
                          input=raw_input_bytes(source), capture_output=True, timeout=600)
    out = proc.stdout
    i = out.find(RAW_OK)
    parts = out[i + len(RAW_OK):].split(b"\x04") if i >= 0 else []
    if len(parts) < 2 or parts[1].strip():
        raise RuntimeError("board run failed: %r" % out[-300:])
    m = re.search(rb"instructions: (\d+)", proc.stderr)
    return int(m.group(1))


def native_alloc(source):
    proc = subprocess.run([NATIVE, "--clock", "virtual"], input=raw_input_bytes(source),
                          capture_output=True, timeout=600)
    out = proc.stdout
    i = out.find(RAW_OK)
    parts = out[i + len(RAW_OK):].split(b"\x04") if i >= 0 else []
    if len(parts) < 2 or parts[1].strip():
        return None
    try:
        return int(parts[0].strip())
    except ValueError:
        return None


def per_iteration(kind, setup, body):
    return (board_count(program(kind, setup, body, N)) - board_count(program(kind, setup, body, 0))) / N


def measure(names=None):
    """Rows as {name: {"instructions": float, "bytes": float or None}}."""
    rows = [r for r in ROWS if not names or any(n in r[0] for n in names)]
    empty_for = per_iteration("loop", "", ROWS[0][3])
    table = {}
    for name, kind, setup, body in rows:
        cost = empty_for if name == ROWS[0][0] else per_iteration(kind, setup, body)
        if kind == "for":
            cost -= empty_for
        alloc = None
        if kind != "module":
            a = native_alloc(program(kind, setup, body, N, measure_alloc=True))
            alloc = None if a is None else a / N
        table[name] = {"instructions": round(cost, 1), "bytes": alloc}
    return table


def print_table(table, baseline):
    print(f"{'board operation':44} {'instr':>8} {'base':>8} {'change':>7} {'bytes':>6}")
    for name, row in table.items():
        base = baseline.get(name, {}).get("instructions")
        change = f"{row['instructions'] / base:6.2f}x" if base else ""
        bytes_ = "" if row["bytes"] is None else f"{row['bytes']:.0f}"
        print(f"{name:44} {row['instructions']:8.0f} {base if base is not None else '':>8} "
              f"{change:>7} {bytes_:>6}")


def load_baseline(path=BASELINE):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def main():
    ap = argparse.ArgumentParser(description="board instructions per Python operation")
    ap.add_argument("--baseline", default=BASELINE, help="compare with this file")
    ap.add_argument("--write-baseline", metavar="FILE", help="store the figures in FILE")
    ap.add_argument("rows", nargs="*", help="only rows whose name contains one of these")
    args = ap.parse_args()
    table = measure(args.rows)
    print_table(table, load_baseline(args.baseline))
    if args.write_baseline:
        with open(args.write_baseline, "w") as f:
            json.dump(table, f, indent=1)
            f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
