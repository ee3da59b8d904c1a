#!/usr/bin/env python3
"""What importing a module costs on the virtual board, from its source and from its .kbc file:
instructions (the simulator's --count, less a run that imports nothing) and the heap left in use
afterwards (gc.mem_alloc() after a collection, less the same figure before the import).

  kbc_import.py SIM FIRMWARE.elf KBC_CROSS [MODULE.py]

The module defaults to tests/board/kbc_fixture.py (about 300 lines). Each figure is the best of
three runs (with the virtual clock runs repeat exactly), after a first boot that writes the
start-up report to the new volume.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
NAME = "kbcfixture_module"  # a name the volume's long-name entries hold well


def run_count(sim, elf, img, program):
    """Instructions of a boot that runs `program` at the raw prompt, and what it printed."""
    feed = b"\r\x01" + program.encode() + b"\x04"
    p = subprocess.run([sim, "--count", "--clock", "virtual", "--flash", img, elf], input=feed,
                       capture_output=True, timeout=120)
    m = re.search(rb"instructions: (\d+)", p.stderr)
    return int(m.group(1)), p.stdout.decode("utf-8", "replace")


def volume(tmp, files):
    img = os.path.join(tmp, "v.img")
    subprocess.run(["mkfs.fat", "-C", "-n", "KESTRELFS", img, "512"], check=True,
                   capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mmd", "-i", img, "::/lib"], check=True, env=env)
    if files:
        subprocess.run(["mcopy", "-i", img] + files + ["::/lib/"], check=True, env=env)
    return img


def measure(sim, elf, tmp, files):
    img = volume(tmp, files)
    probe = ("import gc\ngc.collect()\nb = gc.mem_alloc()\n%s\ngc.collect()\n"
             "print('heap', gc.mem_alloc() - b)\n")
    # The first boot on a new volume writes the start-up report; the runs measured come after.
    run_count(sim, elf, img, "pass\n")
    best = None
    for _ in range(3):
        base, _ = run_count(sim, elf, img, probe % "pass")
        n, out = run_count(sim, elf, img, probe % ("import " + NAME))
        m = re.search(r"heap (-?\d+)", out)
        if not m:
            sys.exit("the import did not run:\n" + out)
        figure = (n - base, int(m.group(1)))
        best = figure if best is None or figure < best else best
    os.remove(img)
    return best


def main(argv):
    if len(argv) < 3:
        print(__doc__)
        return 2
    sim, elf, cross = argv[:3]
    module = argv[3] if len(argv) > 3 else os.path.join(ROOT, "tests", "board", "kbc_fixture.py")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, NAME + ".py")
        shutil.copy(module, src)
        kbc = os.path.join(tmp, NAME + ".kbc")
        subprocess.run([cross, "-s", "/lib/%s.py" % NAME, "-o", kbc, src], check=True)
        lines = sum(1 for _ in open(src, encoding="utf-8"))
        sizes = (lines, os.path.getsize(src), os.path.getsize(kbc))
        py_cost = measure(sim, elf, tmp, [src])
        kbc_cost = measure(sim, elf, tmp, [kbc])
    print("module: %d lines, %d bytes of source, %d bytes of .kbc" % sizes)
    print("import from .py:  %10d instructions, %6d bytes of heap left in use" % py_cost)
    print("import from .kbc: %10d instructions, %6d bytes of heap left in use" % kbc_cost)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
