#!/usr/bin/env python3
"""The simulator's behaviours, checked on small images (tests/sim/images.cpp):
each fault ends the run with a report and a non-zero status, the image's exit status passes
through, the flash image persists across runs, a timeout ends a spinning image, console input
is handed over byte by byte and the run ends once it is used up; a reset request halts or, with
--on-reset restart, restarts the image with its RAM kept; on the pty Ctrl-T (or SIGUSR1) resets
and Ctrl-] quits even while the image does not read the console.

Usage: check.py SIM IMAGE_DIR
"""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time
import tty

SIM, IMAGES = sys.argv[1], sys.argv[2]


def run(image, *args, stdin=b"", timeout=20):
    start = time.monotonic()
    p = subprocess.run([SIM, "--clock", "virtual", *args, os.path.join(IMAGES, "sim_%s.elf" % image)],
                       input=stdin, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace"), time.monotonic() - start


# image, extra args, console input, expected status, stdout, stderr pattern
CASES = [
    ("unmapped_read", [], b"", 2, b"", r"read of unmapped memory: address 0x30000000.*\n.*pc 0x"),
    ("code_write", [], b"", 2, b"", r"write to read-only memory: address 0x00000100, 4 bytes, value 0xdeadbeef"),
    ("undefined", [], b"", 2, b"", r"undefined or unsupported instruction"),
    ("svc", [], b"", 2, b"", r"supervisor call \(no handler on this board\)"),
    ("stack_overflow", [], b"", 2, b"", r"write to unmapped memory: address 0x1fffffe0"),
    ("halt", [], b"", 3, b"halting\n", r"halted: reset_cpu"),
    ("exit_status", [], b"", 7, b"bye\n", r"^$"),
    ("spin", ["--timeout", "0.3"], b"", 124, b"", r"timeout"),
    ("echo", [], b"hello\x00\xff\r\n", 0, b"hello\x00\xff\r\n", r"^$"),
    ("wait_one_second", [], b"", 0, b"waited\n", r"^$"),
    # A reset request halts the board by default; with --on-reset restart the image starts
    # again with its RAM kept (the count lives in the saved word), and the loop it then sits in
    # is not a reset request.
    ("reset_count", [], b"", 3, b"boot 1\n", r"halted: reset_cpu.*a reset request"),
    ("reset_count", ["--on-reset", "restart", "--timeout", "0.5"], b"", 124,
     b"boot 1\nboot 2\nboot 3\n", r"timeout"),
    # From a pipe the board's keys are data like any other byte.
    ("echo", [], b"a\x14b\x1dc", 0, b"a\x14b\x1dc", r"^$"),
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
    holder = subprocess.Popen([SIM, "--flash", img, "--timeout", "5",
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
    p = subprocess.Popen([SIM, "--pty", "--timeout", "10", os.path.join(IMAGES, "sim_echo.elf")],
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


def pty_keys():
    """On the pty, while the image spins without reading the console: Ctrl-T and SIGUSR1 reset
    the board (RAM kept, so the boot count goes on) and Ctrl-] ends the run at once."""
    p = subprocess.Popen([SIM, "--pty", "--timeout", "20", "--on-reset", "restart",
                          os.path.join(IMAGES, "sim_reset_count.elf")],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        m = re.search(r"console on (/dev/\S+)", p.stderr.readline().decode())
        if not m:
            return False, "no pty"
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        got = b""

        def read_until(text, secs=5):
            nonlocal got
            deadline = time.monotonic() + secs
            while text not in got and time.monotonic() < deadline:
                r, _, _ = select.select([fd], [], [], 0.2)
                if r:
                    got += os.read(fd, 64)
            return text in got

        steps = [read_until(b"boot 3\n")]
        os.write(fd, b"\x14")
        steps.append(read_until(b"boot 4\n"))
        p.send_signal(signal.SIGUSR1)
        steps.append(read_until(b"boot 5\n"))
        start = time.monotonic()
        os.write(fd, b"\x1d")
        rc = p.wait(timeout=5)
        steps.append(rc == 0 and time.monotonic() - start < 2)
        os.close(fd)
        return all(steps), "%r steps %r" % (got, steps)
    finally:
        if p.poll() is None:
            p.kill()
        p.wait()


ok, detail = pty_keys()
check("pty_reset_and_quit_keys_while_busy", ok, detail)

print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
