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

if failures:
    sys.exit("too costly: " + "; ".join(failures))
