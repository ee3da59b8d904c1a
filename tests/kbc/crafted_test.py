#!/usr/bin/env python3
"""Crafted .kbc files on a board's volume: each is refused at import with the loader's clear
error, nothing of it stays in sys.modules, and the board goes on importing and running.

  crafted_test.py --native NATIVE KBC_CROSS
  crafted_test.py --board SIM FIRMWARE.elf KBC_CROSS

The files are built byte by byte: a module whose code pushes past its frame, one that pops below
its empty stack, one that opens more handlers than its frame has records for; a module written
by kbc-cross beside them must still import.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import koclient  # noqa: E402

NONE, RET, POP, EXC = 0x51, 0x63, 0x59, 0x48


def image(name, n_state, n_exc, code):
    """A module of one function block with no constants; qstr 0 (the source name) names it."""
    assert 1 <= n_state <= 16 and n_exc <= 1
    text = name.encode() + b".py"
    block = bytes([(n_state - 1) << 3 | n_exc << 2, 1 << 1, 0]) + bytes(code)
    assert len(block) < 16
    return (bytes([0x56, 6, 3, 31, 1, 0, len(text) << 1]) + text + b"\0" +
            bytes([len(block) << 3]) + block)


CRAFTED = {
    # Eight values pushed in a frame of one slot.
    "pushes": image("pushes", 1, 0, [NONE] * 8 + [RET]),
    # A pop of the empty stack, then a push into the slot below it.
    "pops": image("pops", 2, 0, [POP, NONE, RET]),
    # Two handlers opened with one record, both at the final RET.
    "nests": image("nests", 1, 1, [EXC, 4, EXC, 2, NONE, RET, RET]),
}

PROGRAM = """\
import sys
for name in %r:
    try:
        __import__(name)
        print(name, 'loaded')
    except ValueError as e:
        print(name, 'refused:', e, name in sys.modules)
import fine
print(fine.value)
""" % (sorted(CRAFTED),)

EXPECTED = b"".join(b"%s refused: incompatible .kbc file False\r\n" % n.encode()
                    for n in sorted(CRAFTED)) + b"42\r\n"


def main(argv):
    if argv[:1] == ["--native"] and len(argv) == 3:
        board, cross = ("native", argv[1]), argv[2]
    elif argv[:1] == ["--board"] and len(argv) == 4:
        board, cross = ("sim", argv[1], argv[2]), argv[3]
    else:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for name, data in CRAFTED.items():
            path = os.path.join(tmp, name + ".kbc")
            with open(path, "wb") as f:
                f.write(data)
            files.append(path)
        src = os.path.join(tmp, "fine.py")
        with open(src, "w") as f:
            f.write("def f(n):\n    try:\n        return n * 2\n    finally:\n        pass\n"
                    "value = f(21)\n")
        subprocess.run([cross, "-o", os.path.join(tmp, "fine.kbc"), src], check=True)
        os.remove(src)
        files.append(os.path.join(tmp, "fine.kbc"))
        img = os.path.join(tmp, "flash.img")
        subprocess.run(["mkfs.fat", "-C", "-n", "KESTRELFS", img, "512"], check=True,
                       capture_output=True)
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        subprocess.run(["mmd", "-i", img, "::/lib"], check=True, env=env)
        subprocess.run(["mcopy", "-i", img] + files + ["::/lib/"], check=True, env=env)
        if board[0] == "native":
            b = koclient.Board.native(board[1], timeout=30, flash=img)
        else:
            b = koclient.Board.sim(board[1], board[2], timeout=30, flash=img)
        with b:
            out, err = b.run_fresh(PROGRAM)
            again, err2 = b.run_fresh("print('still running')\n")
    ok = out == EXPECTED and err == b"" and again == b"still running\r\n" and err2 == b""
    if not ok:
        print("expected:", EXPECTED)
        print("output:  ", out, err)
        print("then:    ", again, err2)
        return 1
    print("%d crafted files refused, the board kept running" % len(CRAFTED))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
