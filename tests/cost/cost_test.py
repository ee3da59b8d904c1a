#!/usr/bin/env python3
"""Costs that must grow no faster than they should, measured in board instructions (the
simulator's --count with the virtual clock, so every run repeats exactly).

Usage: cost_test.py SIM FIRMWARE.elf

Each check runs the same work at two sizes and compares the cost per item; work that is linear
(or n log n) in its size keeps that figure nearly constant, quadratic work multiplies it by the
size ratio.
"""
import re
import subprocess
import sys

SIM, ELF = sys.argv[1], sys.argv[2]


def count(console_input):
    run = subprocess.run([SIM, "--count", "--clock", "virtual", ELF], input=console_input,
                         capture_output=True, timeout=300)
    m = re.search(rb"instructions: (\d+)", run.stderr)
    if run.returncode != 0 or not m:
        sys.exit("run failed (status %d): %r" % (run.returncode, run.stderr[-300:]))
    return int(m.group(1))


def typed(n):
    """A line of n characters typed at the friendly prompt (the key at the wait goes first)."""
    return b"\r" + b"x = '" + b"a" * n + b"'\r"


def raw(program):
    return b"\r\x01" + program.encode() + b"\x04"


def per_item(make, small, large):
    base = count(make(0))
    return (count(make(small)) - base) / small, (count(make(large)) - base) / large


failures = []


def check(name, make, small, large, limit):
    a, b = per_item(make, small, large)
    print("%-44s %8.0f / item at %5d, %8.0f at %5d (ratio %.2f, limit %.2f)"
          % (name, a, small, b, large, b / a, limit))
    if b / a > limit:
        failures.append(name)


check("typing a line at the friendly prompt", typed, 1000, 4000, 1.5)
check("sorting an ascending list",
      lambda n: raw("l = list(range(%d))\nl.sort()\n" % n), 500, 2000, 2.0)
check("sorting a descending list",
      lambda n: raw("l = list(range(%d, 0, -1))\nl.sort()\n" % n), 500, 2000, 2.0)
check("sorted() with a key that reverses the order",
      lambda n: raw("sorted(range(%d), key=lambda x: -x)\n" % n), 500, 2000, 2.0)
check("sorting a list of equal keys",
      lambda n: raw("l = [1] * %d\nl.sort()\n" % n), 500, 2000, 2.0)

# Ordered input must not cost more than the same numbers shuffled.
shuffle = "l = list(range(%d))\nfor i in range(len(l)):\n    j = (i * 7919) %% len(l)\n" \
          "    l[i], l[j] = l[j], l[i]\n"
ordered = count(raw("l = list(range(2000))\nfor i in range(2000):\n    pass\nl.sort()\n"))
mixed = count(raw((shuffle % 2000) + "l.sort()\n"))
print("ascending 2000 items: %d instructions; shuffled: %d" % (ordered, mixed), flush=True)
if ordered > mixed:
    failures.append("ascending input costs more than shuffled")

if failures:
    sys.exit("too costly: " + "; ".join(failures))
