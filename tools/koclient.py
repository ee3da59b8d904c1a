#!/usr/bin/env python3
"""Host client of the board's raw prompt: starts the native port or the simulator (or opens the
simulator's pseudo-terminal), gets past the boot into the raw prompt, runs programs there and
returns their output and error text, soft-resetting between programs.

    from koclient import Board
    with Board.native("build/kestrel-native") as b:
        out, err = b.run("print(1 + 1)\n")

Command line:
    koclient.py --native BIN [FILE.py ...]
    koclient.py --sim SIM ELF [FILE.py ...]
    koclient.py --pty /dev/pts/N [FILE.py ...]
Each file runs in a fresh interpreter; its output goes to stdout and its error text to stderr.
"""
import os
import select
import subprocess
import sys
import tempfile
import time

CTRL_A, CTRL_B, CTRL_C, CTRL_D, CTRL_E = b"\x01", b"\x02", b"\x03", b"\x04", b"\x05"
RAW_BANNER = b"raw REPL; CTRL-B to exit\r\n>"
PRESS_ANY_KEY = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
FRIENDLY_PROMPT = b"\r\n>>> "


class BoardError(Exception):
    """The board did not answer as the raw prompt should (timeout, exit, protocol)."""

    def __init__(self, message, received=b""):
        super().__init__(message)
        self.received = received


class BoardTimeout(BoardError):
    """No answer in time."""


class Board:
    """One board session. `read_fd`/`write_fd` are the console; `proc` the process, if any."""

    def __init__(self, read_fd, write_fd, proc=None, tmpdir=None, timeout=20.0):
        self.rfd, self.wfd, self.proc, self.tmpdir = read_fd, write_fd, proc, tmpdir
        self.timeout = timeout
        self.buf = b""
        self.raw_paste = None  # unknown until the first run
        os.set_blocking(self.rfd, False)

    # -- starting -------------------------------------------------------------------------

    @classmethod
    def spawn(cls, command, timeout=20.0, flash=None):
        """Starts `command` (a list) with its console on pipes. A fresh flash image is used
        unless `flash` names one; '{FLASH}' in the command stands for it."""
        tmpdir = None
        if flash is None:
            tmpdir = tempfile.TemporaryDirectory(prefix="koclient-")
            flash = os.path.join(tmpdir.name, "flash.img")
        command = [c.replace("{FLASH}", flash) for c in command]
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, bufsize=0)
        board = cls(proc.stdout.fileno(), proc.stdin.fileno(), proc, tmpdir, timeout)
        board.enter_raw()
        return board

    @classmethod
    def native(cls, binary, timeout=20.0, flash=None):
        return cls.spawn([binary, "--clock", "virtual", "--flash", "{FLASH}"], timeout, flash)

    @classmethod
    def sim(cls, simulator, firmware, timeout=20.0, flash=None, options=()):
        """The simulator on `firmware`; `options` are more simulator options (--lockstep)."""
        return cls.spawn([simulator, "--clock", "virtual", "--flash", "{FLASH}", *options,
                          firmware], timeout, flash)

    @classmethod
    def pty(cls, path, timeout=20.0):
        """Connects to a console offered on a pseudo-terminal (the simulator's --pty)."""
        import termios
        import tty
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        attrs = termios.tcgetattr(fd)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        board = cls(fd, fd, None, None, timeout)
        board.enter_raw(nudge_after=0.2)  # attached to a running board: it is probably idle
        return board

    def close(self):
        """Ends the session: the process is stopped (it never ends by itself)."""
        if self.proc is not None:
            for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                try:
                    f.close()
                except OSError:
                    pass
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
            self.proc = None
        elif self.rfd is not None:
            os.close(self.rfd)
        self.rfd = self.wfd = None
        if self.tmpdir is not None:
            self.tmpdir.cleanup()
            self.tmpdir = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- console I/O ----------------------------------------------------------------------

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.wfd, view)
            except BlockingIOError:
                select.select([], [self.wfd], [], 0.1)
                continue
            except (BrokenPipeError, OSError) as e:
                raise BoardError("console closed while writing: %s" % e, self.buf)
            view = view[n:]

    def _fill(self, deadline):
        """Waits for more console bytes; raises BoardError at the deadline or at the end."""
        left = deadline - time.monotonic()
        if left <= 0:
            raise BoardTimeout("timed out", self.buf)
        ready, _, _ = select.select([self.rfd], [], [], left)
        if not ready:
            raise BoardTimeout("timed out", self.buf)
        try:
            data = os.read(self.rfd, 65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            raise BoardError("the board ended (%s)" % self.exit_text(), self.buf)
        self.buf += data

    def exit_text(self):
        if self.proc is None:
            return "console closed"
        try:
            self.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            return "console closed"
        err = self.proc.stderr.read().decode(errors="replace").strip()
        return "status %d%s" % (self.proc.returncode, (": " + err) if err else "")

    def read_until(self, *markers, timeout=None):
        """Reads until one of `markers` arrives; returns (bytes before it, the marker)."""
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        while True:
            hits = [(self.buf.find(m), m) for m in markers if self.buf.find(m) >= 0]
            if hits:
                pos, m = min(hits, key=lambda h: h[0])
                before, self.buf = self.buf[:pos], self.buf[pos + len(m):]
                return before, m
            self._fill(deadline)

    def read_exact(self, n, deadline):
        while len(self.buf) < n:
            self._fill(deadline)
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    # -- the prompt -----------------------------------------------------------------------

    def enter_raw(self, nudge_after=2.0):
        """From wherever the board is (booting, the wait for a key, the friendly prompt, the raw
        prompt) to an empty raw prompt. When nothing recognisable arrives for `nudge_after`
        seconds (an idle board, whose earlier output is gone), the board is nudged."""
        deadline = time.monotonic() + self.timeout
        nudge = time.monotonic() + nudge_after
        while True:
            hits = [(self.buf.find(m), m) for m in (PRESS_ANY_KEY, FRIENDLY_PROMPT, RAW_BANNER)]
            hits = [h for h in hits if h[0] >= 0]
            if hits:
                pos, marker = min(hits, key=lambda h: h[0])
                self.buf = self.buf[pos + len(marker):]
                if marker == RAW_BANNER:
                    break
                # A key at the wait starts the friendly prompt; Ctrl-A there enters the raw one.
                self.write(CTRL_A)
                continue
            if time.monotonic() >= nudge:
                # Nothing recognisable: wherever the board is, Ctrl-C then Ctrl-A brings it here.
                self.write(CTRL_C + CTRL_A)
                nudge = time.monotonic() + 2.0
            try:
                self._fill(min(deadline, nudge))
            except BoardTimeout:
                if time.monotonic() >= deadline:
                    raise
        # Stray keys may still bring banners: wait until the console is quiet, then start clean.
        while True:
            try:
                self._fill(time.monotonic() + 0.3)
            except BoardTimeout:
                break
        self.buf = b""

    def soft_reset(self):
        """Ctrl-D on the empty raw prompt: a fresh interpreter, back at the raw prompt."""
        self.write(CTRL_D)
        self.read_until(b"OK\r\n")
        self.read_until(RAW_BANNER)

    def run(self, program, timeout=None):
        """Runs `program` (str or bytes) at the raw prompt; returns (output, error text) as bytes.
        The board is at the raw prompt again afterwards."""
        if isinstance(program, str):
            program = program.encode("utf-8")
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        if self.raw_paste is not False:
            self.write(CTRL_E + b"A" + CTRL_A)
            answer = self.read_exact(2, deadline)
            if answer == b"R\x01":
                self.raw_paste = True
                self._send_paste(program, deadline)
                return self._read_result(deadline)
            if answer != b"R\x00":
                raise BoardError("unexpected answer to raw paste: %r" % answer, answer + self.buf)
            self.raw_paste = False
            self.read_until(b">", timeout=max(0.1, deadline - time.monotonic()))
        for i in range(0, len(program), 256):
            self.write(program[i:i + 256])
        self.write(CTRL_D)
        ok = self.read_exact(2, deadline)
        if ok != b"OK":
            raise BoardError("raw prompt did not take the program: %r" % ok, ok + self.buf)
        return self._read_result(deadline)

    def _send_paste(self, program, deadline):
        header = self.read_exact(3, deadline)
        window = header[0] | header[1] << 8
        credit = window if header[2] == 1 else 0
        pos = 0
        while pos < len(program):
            # Take every grant (0x01) and a early end (0x04: the board stopped reading).
            while self.buf or credit == 0:
                if not self.buf:
                    self._fill(deadline)
                b, self.buf = self.buf[:1], self.buf[1:]
                if b == b"\x01":
                    credit += window
                elif b == CTRL_D:
                    self.write(CTRL_D)  # the board drains until it sees this
                    return
                else:
                    raise BoardError("unexpected byte during raw paste: %r" % b, b + self.buf)
            n = min(credit, len(program) - pos)
            self.write(program[pos:pos + n])
            pos += n
            credit -= n
            # Keep reading grants as they come, without waiting for them.
            try:
                self.buf += os.read(self.rfd, 65536)
            except BlockingIOError:
                pass
        self.write(CTRL_D)
        # The board answers the end of data with 0x04; grants may still arrive before it.
        while True:
            b = self.read_exact(1, deadline)
            if b == CTRL_D:
                return
            if b != b"\x01":
                raise BoardError("unexpected byte ending raw paste: %r" % b, b + self.buf)

    def _read_result(self, deadline):
        out = self._read_to_eof(deadline)
        err = self._read_to_eof(deadline)
        self.read_until(b">", timeout=max(0.1, deadline - time.monotonic()))
        return out, err

    def _read_to_eof(self, deadline):
        while CTRL_D not in self.buf:
            self._fill(deadline)
        pos = self.buf.index(CTRL_D)
        data, self.buf = self.buf[:pos], self.buf[pos + 1:]
        return data

    def run_fresh(self, program, timeout=None):
        """Runs `program` in a fresh interpreter: soft reset, then run."""
        self.soft_reset()
        return self.run(program, timeout)


def main(argv):
    if len(argv) >= 2 and argv[0] == "--native":
        board, files = Board.native(argv[1]), argv[2:]
    elif len(argv) >= 3 and argv[0] == "--sim":
        board, files = Board.sim(argv[1], argv[2]), argv[3:]
    elif len(argv) >= 2 and argv[0] == "--pty":
        board, files = Board.pty(argv[1]), argv[2:]
    else:
        print(__doc__)
        return 2
    status = 0
    with board:
        for i, path in enumerate(files):
            with open(path, "rb") as f:
                program = f.read()
            if i:
                board.soft_reset()
            out, err = board.run(program)
            sys.stdout.buffer.write(out)
            sys.stdout.flush()
            sys.stderr.buffer.write(err)
            sys.stderr.flush()
            if err:
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
