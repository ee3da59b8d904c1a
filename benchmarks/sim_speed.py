#!/usr/bin/env python3
"""Emulation speed of the virtual board on both processor engines, side by side: our core
(the default) and libunicorn (--engine unicorn). The loads are the interpreter running each
program of benchmarks/py through the raw prompt (boot included), a CRC over RAM, and a
one-second virtual wait polling the tick counter. Runs alternate between the engines; the best
of --runs is shown. Both engines must give the same output and the same instruction count for
every load (the script says so when they do not). A measurement, never a test.

Usage: sim_speed.py [--runs N] [--build DIR] [NAME ...]
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ENGINES = ["armv6m", "unicorn"]


def run(sim, engine, image, data):
    start = time.perf_counter()
    p = subprocess.run([sim, "--engine", engine, "--clock", "virtual", "--count", image],
                       input=data, capture_output=True, timeout=1200)
    secs = time.perf_counter() - start
    m = re.search(rb"instructions: (\d+)", p.stderr)
    return secs, int(m.group(1)) if m else None, p.stdout, p.returncode


def main():
    ap = argparse.ArgumentParser(description="simulator speed, our core against libunicorn")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("names", nargs="*")
    args = ap.parse_args()
    sim = os.path.join(args.build, "kestrel-sim")
    firmware = os.path.join(args.build, "kestrel.elf")

    loads = []
    for path in sorted(glob.glob(os.path.join(HERE, "py", "*.py"))):
        name = os.path.splitext(os.path.basename(path))[0]
        with open(path, "rb") as f:
            # A key at the wait, Ctrl-A for the raw prompt, the program, Ctrl-D to run it.
            loads.append((name, firmware, b"\r\x01" + f.read() + b"\x04"))
    for image in ("crc", "wait_one_second"):
        loads.append((image, os.path.join(args.build, "sim-tests", "sim_%s.elf" % image), b""))
    if args.names:
        loads = [l for l in loads if l[0] in args.names]

    print("%-16s %13s %10s %10s %10s %10s %7s" % ("load", "instructions", "ours s", "ours M/s",
                                                  "unicorn s", "unic. M/s", "speed-up"))
    total = {e: [0, 0.0] for e in ENGINES}
    problems = 0
    for name, image, data in loads:
        best = {}
        seen = {}
        for _ in range(args.runs):
            for engine in ENGINES:
                secs, count, out, status = run(sim, engine, image, data)
                seen.setdefault(engine, (count, out, status))
                if engine not in best or secs < best[engine]:
                    best[engine] = secs
        (c0, o0, s0), (c1, o1, s1) = seen["armv6m"], seen["unicorn"]
        if (c0, o0, s0) != (c1, o1, s1):
            problems += 1
            print("%s: the engines differ: counts %s / %s, status %s / %s, output %s" %
                  (name, c0, c1, s0, s1, "same" if o0 == o1 else "differs"))
        if not c0:
            continue
        for e in ENGINES:
            total[e][0] += c0
            total[e][1] += best[e]
        print("%-16s %13d %10.3f %10.0f %10.3f %10.0f %6.1fx" %
              (name, c0, best["armv6m"], c0 / best["armv6m"] / 1e6, best["unicorn"],
               c0 / best["unicorn"] / 1e6, best["unicorn"] / best["armv6m"]))
    n, a = total["armv6m"]
    _, u = total["unicorn"]
    if n:
        print("%-16s %13d %10.3f %10.0f %10.3f %10.0f %6.1fx" %
              ("all", n, a, n / a / 1e6, u, n / u / 1e6, u / a))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
