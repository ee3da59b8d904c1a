#!/usr/bin/env python3
"""The simulator's behaviours, checked on small images (tests/sim/images.cpp):
each fault ends the run with a report and a non-zero status, the image's exit status passes
through, the flash image persists across runs, a timeout ends a spinning image, console input
is handed over byte by byte and the run ends once it is used up.

Usage: check.py SIM IMAGE_DIR [SIM_OPTION...]
The options go to every run (--engine unicorn, --lockstep).
"""
import os
import re
import select
import subprocess
import sys
import tempfile
import time
import tty

SIM, IMAGES, OPTIONS = sys.argv[1], sys.argv[2], sys.argv[3:]
UNICORN = "--engine" in OPTIONS and OPTIONS[OPTIONS.index("--engine") + 1] == "unicorn"
LOCKSTEP = "--lockstep" in OPTIONS


def run(image, *args, stdin=b"", timeout=20):
    start = time.monotonic()
    p = subprocess.run([SIM, "--clock", "virtual", *OPTIONS, *args,
                        os.path.join(IMAGES, "sim_%s.elf" % image)],
                       input=stdin, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace"), time.monotonic() - start


# image, extra args, console input, expected status, stdout, stderr pattern
CASES = [
    ("unmapped_read", [], b"", 2, b"", r"read of unmapped memory: address 0x30000000.*\n.*pc 0x"),
    ("code_write", [], b"", 2, b"", r"write to read-only memory: address 0x00000100, 4 bytes, value 0xdeadbeef"),
    # The chip faults on an unaligned word access; libunicorn performs it (and lockstep says so).
    ("unaligned", [], b"", 0, b"performed\n", r"^$") if UNICORN else
    ("unaligned", [], b"", 2, b"", r"unaligned memory access: read of address 0x20000002, 4 bytes"
     + (r".*expected difference" if LOCKSTEP else "")),
    ("undefined", [], b"", 2, b"", r"undefined or unsupported instruction"),
    ("svc", [], b"", 2, b"", r"supervisor call \(no handler on this board\)"),
    ("stack_overflow", [], b"", 2, b"", r"write to unmapped memory: address 0x1fffffe0"),
    ("halt", [], b"", 3, b"halting\n", r"halted: reset_cpu"),
    ("exit_status", [], b"", 7, b"bye\n", r"^$"),
    ("spin", ["--timeout", "0.3"], b"", 124, b"", r"timeout"),
    ("echo", [], b"hello\x00\xff\r\n", 0, b"hello\x00\xff\r\n", r"^$"),
    ("wait_one_second", [], b"", 0, b"waited\n", r"^$"),
]

failed = passed = 0


def check(name, ok, detail=""):
    global failed, passed
    if ok:
        passed += 1
        print("ok   %s" % name)
    else:
        failed += 1
        print("FAIL %s %s" % (name, detail))


for image, args, stdin, status, out, err_pattern in CASES:
    rc, o, e, secs = run(image, *args, stdin=stdin)
    check(image, rc == status and o == out and re.search(err_pattern, e, re.S),
          "status %d output %r stderr %r" % (rc, o, e))

# The flash image: created erased, written through, kept across runs and on disk at the end.
with tempfile.TemporaryDirectory() as tmp:
    img = os.path.join(tmp, "flash.img")
    r1 = run("flash_counter", "--flash", img)
    r2 = run("flash_counter", "--flash", img)
    data = open(img, "rb").read()
    check("flash_persists", r1[1] == b"run 1\n" and r2[1] == b"run 2\n" and len(data) == 512 * 1024
          and data[0] == 2 and data[-1] == 0x5a and data[1:-1] == b"\xff" * (len(data) - 2),
          "%r %r" % (r1[1], r2[1]))
    # Two runs on one image would corrupt its volume: the second is refused.
    holder = subprocess.Popen([SIM, *OPTIONS, "--flash", img, "--timeout", "5",
                               os.path.join(IMAGES, "sim_spin.elf")], stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    r4 = run("flash_counter", "--flash", img)
    holder.kill()
    holder.wait()
    check("flash_in_use_refused", r4[0] == 1 and "in use" in r4[2] and
          open(img, "rb").read()[0] == 2, r4[2])
    with open(img, "wb") as f:
        f.write(b"short")
    r3 = run("flash_counter", "--flash", img)
    check("flash_wrong_size_refused", r3[0] == 1 and open(img, "rb").read() == b"short", r3[2])

# Virtual time repeats exactly, and counting reports the same number each run.
counts = [re.search(r"instructions: (\d+)", run("wait_one_second", "--count")[2]) for _ in range(2)]
check("count_repeats", counts[0] and counts[1] and counts[0].group(1) == counts[1].group(1),
      str(counts))
rc, o, e, secs = run("wait_one_second")
print("     one second of virtual board time took %.3f s of real time" % secs)
check("virtual_second_is_cheap", secs < 0.5, "%.3f s" % secs)


def pty_echo():
    """The console on a pseudo-terminal: its path is printed, and bytes flow both ways."""
    p = subprocess.Popen([SIM, *OPTIONS, "--pty", "--timeout", "10",
                          os.path.join(IMAGES, "sim_echo.elf")],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        line = p.stderr.readline().decode()
        m = re.search(r"console on (/dev/\S+)", line)
        if not m:
            return False, line
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        os.write(fd, b"ping\n")
        got = b""
        deadline = time.monotonic() + 5
        while len(got) < 5 and time.monotonic() < deadline:
            r, _, _ = select.select([fd], [], [], 0.5)
            if r:
                got += os.read(fd, 64)
        os.close(fd)
        return got == b"ping\n", repr(got)
    finally:
        p.kill()
        p.wait()


ok, detail = pty_echo()
check("pty_console", ok, detail)

print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
