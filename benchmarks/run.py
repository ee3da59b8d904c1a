#!/usr/bin/env python3
"""Runs the benchmark programs on the native port and on CPython, side by side.

Each program prints one line that both interpreters must agree on (the programs check
themselves this way). Runs alternate between the two interpreters; the time of a run minus the
best time of an empty run of the same interpreter is the work time, and the table shows the
best work time of each over the runs (the machine is shared: the best run is the one least
disturbed), their ratio (native / CPython: below 1 means the native port is faster) and the
instruction count of the program on the simulated board. The last line is the geometric mean
of the ratios. Then, unless --no-board, the board's operation table (benchmarks/ops.py) with
its committed baseline. This is a measurement, never a test: it always exits 0 unless a
program's output differs between the two interpreters.

With --against OTHER_NATIVE (a native port built from another commit) that port runs
interleaved with the other two and the table gains its time and its ratio to this one (above
1: this build is faster), the honest way to show what a change did on a shared machine.

Usage: benchmarks/run.py [--runs N] [--no-board] [--against OTHER_NATIVE] [NAME ...]
"""
import argparse
import glob
import math
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NATIVE = os.path.join(ROOT, "build", "kestrel-native")
SIM = os.path.join(ROOT, "build", "kestrel-sim")
FIRMWARE = os.path.join(ROOT, "build", "kestrel.elf")

RAW_OK = b"raw REPL; CTRL-B to exit\r\n>OK"


def raw_prompt_input(source):
    # A key at the wait, Ctrl-A for the raw prompt, the program, Ctrl-D to run it.
    return b"\r\x01" + source + b"\x04"


def board_output(out):
    """The program's output and error text from a raw-prompt session."""
    i = out.find(RAW_OK)
    if i < 0:
        return None, out[-400:]
    parts = out[i + len(RAW_OK):].split(b"\x04")
    if len(parts) < 2:
        return None, out[-400:]
    return parts[0].replace(b"\r\n", b"\n"), parts[1].replace(b"\r\n", b"\n")


def time_run(cmd, data):
    start = time.perf_counter()
    proc = subprocess.run(cmd, input=data, capture_output=True, timeout=600)
    return time.perf_counter() - start, proc


def board_instructions(source):
    proc = subprocess.run([SIM, "--count", FIRMWARE], input=raw_prompt_input(source),
                          capture_output=True, timeout=600)
    m = re.search(rb"instructions: (\d+)", proc.stderr)
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser(description="native port versus CPython")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-board", action="store_true", help="skip the instruction counts on the board")
    ap.add_argument("--against", metavar="OTHER_NATIVE", help="another native port to time beside this one")
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()

    files = sorted(glob.glob(os.path.join(HERE, "py", "*.py")))
    files = [f for f in files if os.path.basename(f) != "run.py"]
    if args.names:
        files = [f for f in files if os.path.splitext(os.path.basename(f))[0] in args.names]

    # Baselines: an empty program on each interpreter.
    empty = b"pass\n"
    base_native = min(time_run([NATIVE], raw_prompt_input(empty))[0] for _ in range(args.runs))
    base_cpython = min(time_run([sys.executable, "-c", "pass"], b"")[0] for _ in range(args.runs))
    base_board = None if args.no_board else board_instructions(empty)
    base_other = None
    if args.against:
        base_other = min(time_run([args.against], raw_prompt_input(empty))[0] for _ in range(args.runs))

    other_head = f" {'other ms':>9} {'other/this':>10}" if args.against else ""
    print(f"{'benchmark':16} {'native ms':>10} {'cpython ms':>11} {'ratio':>7} {'board instr':>13}"
          + other_head)
    ratios = []
    mismatch = False
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        source = open(path, "rb").read()
        t_native, t_cpython, t_other = [], [], []
        expected = None
        for _ in range(args.runs):
            t, proc = time_run([sys.executable, path], b"")
            t_cpython.append(t)
            expected = proc.stdout
            t, proc = time_run([NATIVE], raw_prompt_input(source))
            t_native.append(t)
            if args.against:
                t_other.append(time_run([args.against], raw_prompt_input(source))[0])
            out, err = board_output(proc.stdout)
            if out != expected or err:
                mismatch = True
                print(f"{name}: output differs: expected {expected!r}, got {out!r} {err!r}")
                break
        n = max(min(t_native) - base_native, 1e-6)
        c = max(min(t_cpython) - base_cpython, 1e-6)
        ratio = n / c
        ratios.append(ratio)
        instr = ""
        if base_board is not None:
            count = board_instructions(source)
            instr = f"{count - base_board:,}" if count is not None else "?"
        other = ""
        if args.against and t_other:
            o = max(min(t_other) - base_other, 1e-6)
            other = f" {o * 1000:9.1f} {o / n:10.2f}"
        print(f"{name:16} {n * 1000:10.1f} {c * 1000:11.1f} {ratio:7.2f} {instr:>13}" + other)
    if ratios:
        gmean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print(f"{'geometric mean':16} {'':10} {'':11} {gmean:7.2f}")
    if not args.no_board and not args.names:
        print()
        import ops
        ops.print_table(ops.measure(), ops.load_baseline())
    return 1 if mismatch else 0


if __name__ == "__main__":
    sys.exit(main())
