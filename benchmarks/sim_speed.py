#!/usr/bin/env python3
"""Emulation speed of the virtual board: instructions per second of real time on two loads
(a CRC over RAM, and a one-second virtual wait polling the tick counter), and what a second of
virtual board time costs. Needs the simulator test images (built by `make`).

Usage: sim_speed.py [BUILD_DIR]
"""
import os
import re
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
sim = os.path.join(build, "kestrel-sim")


def measure(image):
    best = None
    for _ in range(3):
        start = time.monotonic()
        p = subprocess.run([sim, "--clock", "virtual", "--count",
                            os.path.join(build, "sim-tests", "sim_%s.elf" % image)],
                           capture_output=True, text=True)
        secs = time.monotonic() - start
        n = int(re.search(r"instructions: (\d+)", p.stderr).group(1))
        if best is None or secs < best[1]:
            best = (n, secs)
    return best


for image, what in [("crc", "CRC over 16 KiB, 64 rounds"), ("wait_one_second", "1 s virtual wait")]:
    n, secs = measure(image)
    print("%-28s %12d instructions in %.3f s: %.0f million instructions/s" %
          (what, n, secs, n / secs / 1e6))
