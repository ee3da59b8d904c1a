#!/usr/bin/env python3
r"""Host client of the board's raw prompt, and the file tool of a board user.

It starts the native port or the simulator (or opens the simulator's pseudo-terminal), gets past
the boot into the raw prompt, runs programs there and returns their output and error text,
soft-resetting between programs; on top of that it lists, reads, writes and removes files on
the board's volume, binary-safe, through small programs at the raw prompt.

    from koclient import Board
    with Board.native("build/kestrel-native") as b:
        out, err = b.run("print(1 + 1)\n")
        b.put_file("/lib/util.py", b"x = 1\n")

Command line:
    koclient.py [OPTIONS] BOARD [FILE.py ...]
    koclient.py [OPTIONS] BOARD COMMAND [ARGS ...]
BOARD is one of
    --native BIN          the native port
    --sim SIM ELF         the simulator with a firmware image
    --pty /dev/pts/N      a running simulator's console (its --pty option)
COMMAND is one of
    ls [PATH]             list a directory (default /): size and name, "/" after directories
    cat PATH              print a file's bytes
    put LOCAL [REMOTE]    copy a local file to the board (default /NAME; a REMOTE ending in "/"
                          is a directory to copy into)
    get REMOTE [LOCAL]    copy a file from the board (default ./NAME)
    rm PATH               remove a file
    mkdir PATH            make a directory
    run FILE              run a local program; output is shown as it arrives
    repl                  the board's prompt on this terminal (Ctrl-] quits)
OPTIONS:
    --timeout SECONDS     how long to wait for each answer of the board (default 20)
    --flash IMG           the flash image of --native/--sim (default: ./flash.img for the file
                          commands, a fresh image that is thrown away otherwise)
Without COMMAND each FILE.py ("-": standard input) runs in a fresh interpreter; its output goes
to stdout as it arrives and its error text to stderr. The exit status is 0 on success, 1 when the board reported an error (its
text goes to stderr), 2 for bad usage or a board that does not answer.
"""
import ast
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

    def run(self, program, timeout=None, on_output=None):
        """Runs `program` (str or bytes) at the raw prompt; returns (output, error text) as bytes.
        The board is at the raw prompt again afterwards. With `on_output`, output is handed to
        it as it arrives (and not returned)."""
        if isinstance(program, str):
            program = program.encode("utf-8")
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        if self.raw_paste is not False:
            self.write(CTRL_E + b"A" + CTRL_A)
            answer = self.read_exact(2, deadline)
            if answer == b"R\x01":
                self.raw_paste = True
                self._send_paste(program, deadline)
                return self._read_result(deadline, on_output)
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
        return self._read_result(deadline, on_output)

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

    def _read_result(self, deadline, on_output=None):
        out = self._read_to_eof(deadline, on_output)
        err = self._read_to_eof(deadline)
        self.read_until(b">", timeout=max(0.1, deadline - time.monotonic()))
        return out, err

    def _read_to_eof(self, deadline, sink=None):
        while CTRL_D not in self.buf:
            if sink is not None and self.buf:
                sink(self.buf)
                self.buf = b""
            self._fill(deadline)
        pos = self.buf.index(CTRL_D)
        data, self.buf = self.buf[:pos], self.buf[pos + 1:]
        if sink is not None:
            if data:
                sink(data)
            return b""
        return data

    def run_fresh(self, program, timeout=None):
        """Runs `program` in a fresh interpreter: soft reset, then run."""
        self.soft_reset()
        return self.run(program, timeout)

    # -- files on the board -----------------------------------------------------------------
    # Data travels as escaped bytes literals in chunks (every byte outside printable ASCII, and
    # the quote and backslash, as \\xNN), so any content survives the console; the board answers
    # with repr() of what it read, which the host evaluates as a literal. Each step is a small
    # program at the raw prompt, in one interpreter (the open file is a global).

    CHUNK = 2048

    def exec_checked(self, program, timeout=None, on_output=None):
        """Runs `program`; raises RemoteError with the board's error text when it fails."""
        out, err = self.run(program, timeout, on_output)
        if err:
            raise RemoteError(err.decode("utf-8", "replace").replace("\r\n", "\n"))
        return out

    def list_dir(self, path="/"):
        """[(name, is_dir, size)] of a directory, sorted by name."""
        out = self.exec_checked(
            "import os\n"
            "_p = %r\n"
            "for _n in sorted(os.listdir(_p)):\n"
            "    _s = os.stat(_p.rstrip('/') + '/' + _n)\n"
            "    print(_s[0] & 0x4000 and 1, _s[6], repr(_n))\n" % path)
        entries = []
        for line in out.decode("utf-8", "replace").split("\r\n"):
            if line:
                is_dir, size, name = line.split(" ", 2)
                entries.append((ast.literal_eval(name), is_dir == "1", int(size)))
        return entries

    def get_file(self, path, sink=None):
        """The bytes of a file on the board; with `sink` each chunk goes there instead."""
        self.exec_checked("_f = open(%r, 'rb')\n" % path)
        data = []
        try:
            while True:
                out = self.exec_checked("print(repr(_f.read(%d)))\n" % self.CHUNK)
                chunk = ast.literal_eval(out.decode("ascii").strip())
                if not chunk:
                    break
                if sink is not None:
                    sink(chunk)
                else:
                    data.append(chunk)
        finally:
            self.exec_checked("_f.close()\n")
        return b"".join(data)

    def put_file(self, path, data):
        """Writes `data` (bytes) into a file on the board, replacing it. The data goes to a
        temporary file first, renamed over `path` only once complete, so a transfer that fails
        (a full volume, a lost connection) leaves the old file as it was."""
        tmp = path + ".koclient-part"
        self.exec_checked("_f = open(%r, 'wb')\n" % tmp)
        try:
            for i in range(0, len(data), self.CHUNK):
                self.exec_checked("_f.write(b'%s')\n" % bytes_literal(data[i:i + self.CHUNK]))
            self.exec_checked("_f.close()\n")
        except RemoteError:
            try:
                self.run("_f.close()\nimport os\nos.remove(%r)\n" % tmp)
            except BoardError:
                pass
            raise
        self.exec_checked("import os\nos.rename(%r, %r)\n" % (tmp, path))

    def remove(self, path):
        self.exec_checked("import os\nos.remove(%r)\n" % path)

    def mkdir(self, path):
        self.exec_checked("import os\nos.mkdir(%r)\n" % path)

    def interact(self):
        """The friendly prompt on this terminal until Ctrl-] (or the end of input)."""
        import termios
        import tty
        self.write(CTRL_B)
        stdin = sys.stdin.fileno()
        saved = termios.tcgetattr(stdin) if os.isatty(stdin) else None
        try:
            if saved is not None:
                tty.setraw(stdin)
            sys.stdout.buffer.write(self.buf)
            sys.stdout.flush()
            self.buf = b""
            while True:
                ready, _, _ = select.select([stdin, self.rfd], [], [])
                if self.rfd in ready:
                    try:
                        data = os.read(self.rfd, 65536)
                    except BlockingIOError:
                        data = None
                    if data == b"":
                        return
                    if data:
                        sys.stdout.buffer.write(data)
                        sys.stdout.flush()
                if stdin in ready:
                    data = os.read(stdin, 1024)
                    if b"\x1d" in data:
                        return
                    if not data:
                        # The end of piped input: show what the board still answers.
                        while select.select([self.rfd], [], [], 0.5)[0]:
                            try:
                                more = os.read(self.rfd, 65536)
                            except BlockingIOError:
                                continue
                            if not more:
                                return
                            sys.stdout.buffer.write(more)
                            sys.stdout.flush()
                        return
                    self.write(data)
        finally:
            if saved is not None:
                termios.tcsetattr(stdin, termios.TCSADRAIN, saved)


class ReusedBoard:
    """Runs program after program on one board session, soft-resetting between them; a program
    that breaks the session (a timeout, a lost connection) is reported and the next one gets a
    fresh session from make_board."""

    def __init__(self, make_board):
        self.make_board = make_board
        self.board = None

    def run(self, program, timeout):
        """Output and error text of program with line ends as "\n", and None or the session's
        failure (what was received before it is in the text)."""
        try:
            if self.board is None:
                self.board = self.make_board()
            else:
                self.board.soft_reset()
            out, err = self.board.run(program, timeout=timeout)
            return (out + err).replace(b"\r\n", b"\n"), None
        except BoardError as e:
            self.close()
            return e.received.replace(b"\r\n", b"\n"), str(e)

    def close(self):
        if self.board is not None:
            self.board.close()
            self.board = None


def bytes_literal(data):
    """The text inside b'...' that stands for `data`, in printable ASCII only."""
    return "".join(chr(c) if 0x20 <= c < 0x7F and c not in (0x27, 0x5C) else "\\x%02x" % c
                   for c in data)


class RemoteError(Exception):
    """The board reported an error (its text is the message)."""


COMMANDS = {"ls": (0, 1), "cat": (1, 1), "put": (1, 2), "get": (1, 2), "rm": (1, 1),
            "mkdir": (1, 1), "run": (1, 1), "repl": (0, 0)}


class UsageError(Exception):
    pass


def parse_args(argv):
    """(options dict, board kind and values, command or None, arguments)."""
    opts = {"timeout": 20.0, "flash": None}
    board = None
    rest = list(argv)
    while rest:
        a = rest[0]
        if a in ("-h", "--help"):
            print(__doc__)
            raise SystemExit(0)
        if a == "--timeout" and len(rest) >= 2:
            try:
                opts["timeout"] = float(rest[1])
            except ValueError:
                raise UsageError("--timeout needs a number of seconds, not %r" % rest[1])
            rest = rest[2:]
        elif a == "--flash" and len(rest) >= 2:
            opts["flash"], rest = rest[1], rest[2:]
        elif a == "--native" and len(rest) >= 2 and board is None:
            board, rest = ("native", rest[1]), rest[2:]
        elif a == "--sim" and len(rest) >= 3 and board is None:
            board, rest = ("sim", rest[1], rest[2]), rest[3:]
        elif a == "--pty" and len(rest) >= 2 and board is None:
            board, rest = ("pty", rest[1]), rest[2:]
        elif a.startswith("--"):
            raise UsageError("unknown or incomplete option %s" % a)
        else:
            break
    if board is None:
        raise UsageError("name the board: --native BIN, --sim SIM ELF or --pty DEVICE")
    command = None
    if rest and rest[0] in COMMANDS:
        command, rest = rest[0], rest[1:]
        low, high = COMMANDS[command]
        if not low <= len(rest) <= high:
            raise UsageError("%s takes %s" % (command, "no arguments" if high == 0 else
                                              "%d to %d arguments" % (low, high)
                                              if low != high else "%d argument" % low))
    return opts, board, command, rest


def open_board(board, opts, command):
    flash = opts["flash"]
    if flash is None and command not in (None, "run"):
        flash = "flash.img"  # the file commands work on the image `make run` keeps
    if board[0] == "native":
        return Board.native(board[1], opts["timeout"], flash)
    if board[0] == "sim":
        return Board.sim(board[1], board[2], opts["timeout"], flash)
    return Board.pty(board[1], opts["timeout"])


def read_local(path):
    if path == "-":
        return sys.stdin.buffer.read()
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        raise UsageError("cannot read %s: %s" % (path, e.strerror))


def stream_out(data):
    sys.stdout.buffer.write(data)
    sys.stdout.flush()


def run_program(board, path, program):
    """Runs a local program with its output streamed; tracebacks name the file."""
    _, err = board.run(program, on_output=stream_out)
    if err:
        err = err.replace(b'File "<stdin>"', b'File "' + path.encode() + b'"')
        sys.stderr.buffer.write(err)
        sys.stderr.flush()
        return 1
    return 0


def do_command(board, command, args):
    if command == "ls":
        for name, is_dir, size in board.list_dir(args[0] if args else "/"):
            print("%8d  %s%s" % (size, name, "/" if is_dir else ""))
    elif command == "cat":
        board.get_file(args[0], stream_out)
    elif command == "put":
        data = read_local(args[0])
        remote = args[1] if len(args) > 1 else "/"
        if remote.endswith("/"):
            remote += os.path.basename(args[0])
        board.put_file(remote, data)
    elif command == "get":
        local = args[1] if len(args) > 1 else os.path.basename(args[0].rstrip("/"))
        data = board.get_file(args[0])
        try:
            with open(local, "wb") as f:
                f.write(data)
        except OSError as e:
            raise UsageError("cannot write %s: %s" % (local, e.strerror))
    elif command == "rm":
        board.remove(args[0])
    elif command == "mkdir":
        board.mkdir(args[0])
    elif command == "run":
        return run_program(board, args[0], read_local(args[0]))
    elif command == "repl":
        board.interact()
    return 0


def main(argv):
    try:
        opts, board_spec, command, args = parse_args(argv)
        programs = []
        if command is None:
            programs = [(path, read_local(path)) for path in args]
        elif command in ("put", "run"):
            read_local(args[0])  # complain before the board starts
        board = open_board(board_spec, opts, command)
    except UsageError as e:
        print("koclient: %s (see --help)" % e, file=sys.stderr)
        return 2
    except BoardError as e:
        print("koclient: the board did not answer: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("koclient: cannot start the board: %s" % e, file=sys.stderr)
        return 2
    status = 0
    try:
        with board:
            if command is not None:
                return do_command(board, command, args)
            for i, (path, program) in enumerate(programs):
                if i:
                    board.soft_reset()
                status |= run_program(board, path, program)
    except RemoteError as e:
        print("koclient: the board reported an error:\n%s" % str(e).rstrip("\n"),
              file=sys.stderr)
        return 1
    except UsageError as e:
        print("koclient: %s" % e, file=sys.stderr)
        return 2
    except BoardError as e:
        print("koclient: the board did not answer: %s" % e, file=sys.stderr)
        return 2
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
