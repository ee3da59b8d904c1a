#!/usr/bin/env python3
"""The native port sends console output as soon as the firmware writes it, as the board's UART
does: a partial line, the raw prompt's "OK" and its end-of-data byte reach the host while the
program goes on computing (here: for ever), not only at the next line end or wait for input.

Usage: flush_test.py NATIVE
"""
import os
import select
import subprocess
import sys
import time

NATIVE = sys.argv[1]


def read_until(proc, wanted, seconds):
    """Reads the process's output until `wanted` appears; returns everything read."""
    got = b""
    end = time.monotonic() + seconds
    while wanted not in got:
        left = end - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            return got
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            return got
        got += chunk
    return got


CASES = [
    # (what the host sends after the raw prompt is up, what must arrive while the program runs)
    (b"while True:\n    pass\n\x04", b"OK"),
    (b"print('partial', end='')\nwhile True:\n    pass\n\x04", b"OKpartial"),
    (b"print(6 * 7)\nwhile True:\n    pass\n\x04", b"OK42\r\n"),
    (b"print('a', end='')\n\x04", b"OKa\x04\x04>"),
]

failures = 0
for send, wanted in CASES:
    proc = subprocess.Popen([NATIVE, "--clock", "virtual"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        proc.stdin.write(b"\r\x01")
        proc.stdin.flush()
        banner = read_until(proc, b"raw REPL; CTRL-B to exit\r\n>", 20)
        if not banner.endswith(b"raw REPL; CTRL-B to exit\r\n>"):
            print("no raw prompt; got %r" % banner[-200:])
            failures += 1
            continue
        proc.stdin.write(send)
        proc.stdin.flush()
        got = read_until(proc, wanted, 10)
        if wanted not in got:
            print("sent %r: expected %r while the program runs, got %r" % (send, wanted, got))
            failures += 1
    finally:
        proc.kill()
        proc.wait()

print("%d passed, %d failed" % (len(CASES) - failures, failures))
sys.exit(1 if failures else 0)
