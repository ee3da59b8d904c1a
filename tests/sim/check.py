#!/usr/bin/env python3
"""The simulator's behaviours, checked on small images (tests/sim/images.cpp):
each fault ends the run with a report and a non-zero status, the image's exit status passes
through, the flash image persists across runs, a timeout ends a spinning image, console input
is handed over byte by byte and the run ends once it is used up; a reset request halts or, with
--on-reset restart, restarts the image with its RAM kept; on the pty Ctrl-T (or SIGUSR1) resets
and Ctrl-] quits even while the image does not read the console.

The native port's own terminal and usage behaviours are checked too when its path is given.

Usage: check.py SIM IMAGE_DIR [NATIVE] [SIM_OPTION...]
The simulator options go to every run of the simulator (--engine unicorn, --lockstep).
"""
import fcntl
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

SIM, IMAGES = sys.argv[1], sys.argv[2]
NATIVE = sys.argv[3] if len(sys.argv) > 3 and not sys.argv[3].startswith("-") else None
OPTIONS = sys.argv[4:] if NATIVE else sys.argv[3:]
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
    # sp keeps its low bits zero on the chip and our core, not on libunicorn: lockstep stops at
    # the instruction with both states, the differing register marked.
    ("sp_low_bits", [], b"", 12, b"", r"^$") if UNICORN else
    ("sp_low_bits", [], b"", 2, b"", r"lockstep: the engines differ after the instruction at "
     r"0x[0-9a-f]+ \(46[0-9a-f]{2} .*\n.*\n(.*\n)*  sp .*<--") if LOCKSTEP else
    ("sp_low_bits", [], b"", 10, b"", r"^$"),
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
    # The port's own stop is a halt even where reset requests restart the board.
    ("stop", ["--on-reset", "restart"], b"", 3, b"stopping\n", r"halted: port_halt\(\) spins for ever\n"),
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

# --stop-after N ends the run after exactly N instructions, as a power cut: the flash holds the
# stores made before that point and none after. The first N at which the image's store shows
# is found by bisection; one instruction less leaves the flash erased, every time.
with tempfile.TemporaryDirectory() as tmp:
    img = os.path.join(tmp, "flash.img")

    def first_byte_after(n):
        if os.path.exists(img):
            os.unlink(img)
        rc, o, e, _ = run("flash_counter", "--flash", img, "--stop-after", str(n))
        return rc, e, open(img, "rb").read(1)[0]

    rc, e, b = first_byte_after(5)
    check("stop_after_status", rc == 4 and "stopped after 5 instructions" in e and b == 0xFF,
          "status %d %r byte %#x" % (rc, e, b))
    rc, e, b = first_byte_after(10 ** 9)
    check("stop_after_beyond_the_end", rc == 0 and b == 1, "status %d byte %#x" % (rc, b))
    lo, hi = 5, 10 ** 6  # the store happens after lo and by hi
    if first_byte_after(hi)[2] == 1:
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if first_byte_after(mid)[2] == 1:
                hi = mid
            else:
                lo = mid
    before = [first_byte_after(hi - 1)[2] for _ in range(2)]
    at = [first_byte_after(hi)[2] for _ in range(2)]
    check("stop_after_exact_point", before == [0xFF, 0xFF] and at == [1, 1],
          "store at instruction %d: before %r at %r" % (hi, before, at))
for bad in ["0", "-3", "x", ""]:
    p = subprocess.run([SIM, "--stop-after", bad, os.path.join(IMAGES, "sim_spin.elf")],
                       capture_output=True, text=True, timeout=10, stdin=subprocess.DEVNULL)
    check("stop_after_refuses %r" % bad, p.returncode == 2 and "--stop-after" in p.stderr,
          "status %d %r" % (p.returncode, p.stderr))

# Virtual time repeats exactly, and counting reports the same number each run.
counts = [re.search(r"instructions: (\d+)", run("wait_one_second", "--count")[2]) for _ in range(2)]
check("count_repeats", counts[0] and counts[1] and counts[0].group(1) == counts[1].group(1),
      str(counts))
# --profile: per-function counts that add up to the --count total, most expensive first (the
# bkpt that ends the run is charged but not completed, so the profile may hold one more); the
# CRC image spends nearly all its time in its one loop, which the first row must name.
with tempfile.TemporaryDirectory() as tmp:
    prof = os.path.join(tmp, "prof.txt")
    rc, o, e, secs = run("crc", "--count", "--profile", prof)
    total = re.search(r"instructions: (\d+)", e)
    text = open(prof).read() if os.path.exists(prof) else ""
    head = re.search(r"# instructions executed per function, (\d+) in all", text)
    rows = re.findall(r"^ +(\d+) +([\d.]+)% +[\d.]+%  (.+)$", text.split("\n\n")[0], re.M)
    ok = (rc == 0 and total and head and
          0 <= int(head.group(1)) - int(total.group(1)) <= 1 and rows and
          sum(int(n) for n, _, _ in rows) == int(head.group(1)) and
          [int(n) for n, _, _ in rows] == sorted((int(n) for n, _, _ in rows), reverse=True) and
          float(rows[0][1]) > 90 and rows[0][2] not in ("?", "") and "hottest code addresses" in text)
    check("profile", ok, "status %d %r %r" % (rc, e[-200:], text[:400]))
    rc, o, e, secs = run("crc", "--profile", os.path.join(tmp, "missing", "prof.txt"))
    check("profile_unwritable", rc != 0 and "cannot write profile" in e, "status %d %r" % (rc, e))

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
        tty.setraw(fd, termios.TCSANOW)  # keep what the board has sent already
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


def reset_during_boot():
    """The firmware on the pty with the real clock: the reset button pressed during the first
    second of a boot brings the board up in user safe mode (the marker the boot left in the saved
    word survives the reset), which does not run safemode.py; the next press, later, leaves safe
    mode."""
    firmware = os.path.join(os.path.dirname(os.path.abspath(IMAGES)), "kestrel.elf")
    if not os.path.exists(firmware):
        return True, "no firmware image"
    tmp = tempfile.TemporaryDirectory()
    img = os.path.join(tmp.name, "flash.img")
    # A first boot makes the volume (in safe mode a missing volume is not created, and that
    # reason would win) and a safemode.py, which a user's safe mode does not run.
    subprocess.run([SIM, "--clock", "virtual", "--flash", img, firmware],
                   input=b"\rf = open('safemode.py', 'w'); f.write('print(1 + 1000)'); f.close()\r",
                   capture_output=True, timeout=20)
    p = subprocess.Popen([SIM, "--pty", "--clock", "real", "--timeout", "20", "--flash", img,
                          firmware],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        m = re.search(r"console on (/dev/\S+)", p.stderr.readline().decode())
        if not m:
            return False, "no pty"
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd, termios.TCSANOW)  # keep what the board has sent already
        got = log = b""

        def until(text, secs=8):
            nonlocal got, log
            deadline = time.monotonic() + secs
            while text not in got and time.monotonic() < deadline:
                r, _, _ = select.select([fd], [], [], 0.05)
                if r:
                    chunk = os.read(fd, 256)
                    got += chunk
                    log += chunk
            found = text in got
            if found:
                got = got[got.index(text) + len(text):]
            return found

        steps = [until(b"Serial console setup")]
        os.write(fd, b"\x14")  # within the first second
        steps.append(until(b"You are in safe mode because:\r\n"
                           b"You pressed the reset button during boot.\r\n"))
        steps.append(until(b"Press any key") and b"1001" not in log)
        os.write(fd, b"\x14")
        steps.append(until(b"Auto-reload is on."))
        steps.append(b"safe mode" not in got)
        os.close(fd)
        return all(steps), "steps %r ...%r" % (steps, got[-120:])
    finally:
        p.kill()
        p.wait()
        tmp.cleanup()


ok, detail = reset_during_boot()
check("reset_button_during_boot_gives_user_safe_mode", ok, detail)


def read_until_exit(p, fd, limit=5):
    got = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                chunk = os.read(fd, 256)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
        elif p.poll() is not None:
            break
    return got


def pty_quit_and_clock():
    """On a pseudo-terminal the clock is real by default (a person is there), and Ctrl-] typed
    there ends the session as it does on the program's own terminal."""
    p = subprocess.Popen([SIM, *OPTIONS, "--pty", "--timeout", "10",
                          os.path.join(IMAGES, "sim_echo.elf")],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        m = re.search(r"console on (/dev/\S+)", p.stderr.readline().decode())
        if not m:
            return False, "no pty"
        fd = os.open(m.group(1), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        os.write(fd, b"\x1d")
        rc = p.wait(timeout=5)
        os.close(fd)
        if rc != 0:
            return False, "status %d" % rc
    except subprocess.TimeoutExpired:
        return False, "Ctrl-] on the pty did not end the run"
    finally:
        p.kill()
        p.wait()
    start = time.monotonic()
    subprocess.run([SIM, *OPTIONS, "--pty", "--timeout", "10",
                    os.path.join(IMAGES, "sim_wait_one_second.elf")],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    secs = time.monotonic() - start
    return secs > 0.9, "a one-second wait on the pty took %.3f s of real time" % secs


ok, detail = pty_quit_and_clock()
check("pty_quit_and_real_clock", ok, detail)


def terminal_quit():
    """On a terminal: the window title is saved and restored around the run, and after Ctrl-]
    the shell's prompt starts on a fresh line."""
    import pty
    master, slave = pty.openpty()
    p = subprocess.Popen([SIM, *OPTIONS, "--timeout", "10", os.path.join(IMAGES, "sim_echo.elf")],
                         stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    try:
        time.sleep(0.3)
        os.write(master, b"hi\x1d")
        got = read_until_exit(p, master)
        rc = p.wait(timeout=5)
    finally:
        p.kill()
        p.wait()
        os.close(master)
    ok = (rc == 0 and got.startswith(b"\033[22;0t") and got.endswith(b"hi\r\n\033[23;0t"))
    return ok, "status %s output %r" % (rc, got)


ok, detail = terminal_quit()
check("terminal_quit_newline_and_title", ok, detail)


def terminal_keys_while_busy():
    """On the simulator's own terminal, while the image spins without reading the console:
    Ctrl-T resets it (the boot count goes on) and Ctrl-] quits."""
    import pty
    master, slave = pty.openpty()
    p = subprocess.Popen([SIM, "--timeout", "10", "--on-reset", "restart",
                          os.path.join(IMAGES, "sim_reset_count.elf")],
                         stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    got = b""
    try:
        deadline = time.monotonic() + 5
        while b"boot 3" not in got and time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                got += os.read(master, 256)
        os.write(master, b"\x14")
        while b"boot 4" not in got and time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                got += os.read(master, 256)
        start = time.monotonic()
        os.write(master, b"\x1d")
        got += read_until_exit(p, master)
        rc = p.wait(timeout=5)
        quick = time.monotonic() - start < 2
    finally:
        p.kill()
        p.wait()
        os.close(master)
    return rc == 0 and quick and b"boot 4" in got, "status %s output %r" % (rc, got[-100:])


ok, detail = terminal_keys_while_busy()
check("terminal_reset_and_quit_while_busy", ok, detail)


def idle_timeout():
    """A timeout while the board only waits for input is said in one line, without the
    register dump of a fault."""
    p = subprocess.Popen([SIM, *OPTIONS, "--clock", "virtual", "--timeout", "0.5",
                          os.path.join(IMAGES, "sim_echo.elf")],
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        p.wait(timeout=10)  # stdin stays open: the board waits for input until the timeout
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
    p.stdin.close()
    err = p.stderr.read().decode(errors="replace")
    p.stdout.close()
    p.stderr.close()
    lines = [l for l in err.splitlines() if l.strip()]
    ok = p.returncode == 124 and len(lines) == 1 and "waiting for console input" in err
    return ok, "status %d stderr %r" % (p.returncode, err)


ok, detail = idle_timeout()
check("idle_timeout_one_line", ok, detail)



def native_terminal_quit():
    """The native port on a terminal: the title is kept, and Ctrl-] at the prompt leaves the
    shell's prompt on a fresh line."""
    import pty
    master, slave = pty.openpty()
    p = subprocess.Popen([NATIVE, "--clock", "virtual", "--timeout", "10"],
                         stdin=slave, stdout=slave, stderr=slave, close_fds=True)
    os.close(slave)
    got = b""
    try:
        deadline = time.monotonic() + 5
        while b"Press any key" not in got and time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                got += os.read(master, 256)
        os.write(master, b"\r")
        while not got.endswith(b">>> ") and time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                got += os.read(master, 256)
        os.write(master, b"\x1d")
        got += read_until_exit(p, master)
        rc = p.wait(timeout=5)
    finally:
        p.kill()
        p.wait()
        os.close(master)
    ok = rc == 0 and b"\033[22;0t" in got[:200] and got.endswith(b">>> \r\n\033[23;0t")
    return ok, "status %s output ...%r" % (rc, got[-80:])


if NATIVE:
    ok, detail = native_terminal_quit()
    check("native_terminal_quit_newline_and_title", ok, detail)


def native_terminal_busy_keys():
    """The native port on a terminal, while a program loops without reading the console:
    Ctrl-T restarts the board from power-on, and Ctrl-] quits."""
    import pty
    master, slave = pty.openpty()
    def controlling_terminal():
        # As in a shell: the terminal is the program's own, and it is in the foreground.
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    p = subprocess.Popen([NATIVE, "--clock", "virtual", "--timeout", "20"],
                         stdin=slave, stdout=slave, stderr=slave, close_fds=True,
                         preexec_fn=controlling_terminal)
    os.close(slave)
    got = b""

    def until(text):
        nonlocal got
        deadline = time.monotonic() + 5
        while text not in got and time.monotonic() < deadline:
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                try:
                    got += os.read(master, 256)
                except OSError:
                    break
        found = text in got
        got = got[got.find(text) + len(text):] if found else got
        return found

    steps = []
    try:
        for key in (b"\x14", b"\x1d"):
            steps.append(until(b"Press any key"))
            os.write(master, b"\r")
            steps.append(until(b">>> "))
            os.write(master, b"while True: pass\r\r")
            steps.append(until(b"while True: pass\r\n"))
            time.sleep(0.3)  # the loop runs: nothing reads the console now
            os.write(master, key)
        start = time.monotonic()
        rc = p.wait(timeout=5)
        steps.append(rc == 0 and time.monotonic() - start < 2)
    finally:
        p.kill()
        p.wait()
        os.close(master)
    return all(steps), "steps %r ...%r" % (steps, got[-80:])


if NATIVE:
    ok, detail = native_terminal_busy_keys()
    check("native_terminal_reset_and_quit_while_busy", ok, detail)


def native_reset_signal():
    """SIGUSR1 presses the native port's reset button: the board boots again from the start."""
    p = subprocess.Popen([NATIVE, "--clock", "virtual", "--timeout", "20"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    got = b""

    def until(text):
        nonlocal got
        deadline = time.monotonic() + 5
        while got.count(text) == 0 and time.monotonic() < deadline:
            r, _, _ = select.select([p.stdout], [], [], 0.1)
            if r:
                got += os.read(p.stdout.fileno(), 256)
        found = text in got
        got = got[got.index(text) + len(text):] if found else got
        return found

    try:
        steps = [until(b"Press any key")]
        p.send_signal(signal.SIGUSR1)
        steps += [until(b"Serial console setup"), until(b"Press any key")]
        p.stdin.close()  # the input ends: the run is over
        steps.append(p.wait(timeout=5) == 0)
    finally:
        if p.poll() is None:
            p.kill()
        p.wait()
    return all(steps), "steps %r" % steps


if NATIVE:
    ok, detail = native_reset_signal()
    check("native_reset_signal", ok, detail)

# Usage: --help prints it on stdout with status 0; an unknown option or a missing image prints
# it on stderr with status 2.
USAGE = [
    (["--help"], 0, "stdout"),
    (["-h"], 0, "stdout"),
    (["--bogus", "x.elf"], 2, "stderr"),
    ([], 2, "stderr"),
    (["--clock"], 2, "stderr"),
    (["--engine", "bogus", "x.elf"], 2, "stderr"),
]
NATIVE_USAGE = [
    (["--help"], 0, "stdout"),
    (["--bogus"], 2, "stderr"),
    (["--timeout"], 2, "stderr"),
]
for program, cases in [(SIM, USAGE), (NATIVE, NATIVE_USAGE if NATIVE else [])]:
    for args, status, stream in cases:
        p = subprocess.run([program, *args], capture_output=True, text=True, timeout=10,
                           stdin=subprocess.DEVNULL)
        text = p.stdout if stream == "stdout" else p.stderr
        check("usage %s %s" % (os.path.basename(program), " ".join(args or ["(none)"])),
              p.returncode == status and (text.startswith("usage:") or "\nusage:" in text),
              "status %d %r" % (p.returncode, text))

print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
