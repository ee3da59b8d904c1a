#!/usr/bin/env python3
"""Checks of the raw-prompt host client (tools/koclient.py) and of the corpus runner
(tests/py/run.py) against a real board.

Usage: client_test.py --native NATIVE | --board SIM FIRMWARE.elf
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import koclient  # noqa: E402

failures = []


def check(name, cond, detail=""):
    print("%s: %s" % (name, "ok" if cond else "FAILED"))
    if not cond:
        print("    " + str(detail).replace("\n", "\n    "))
        failures.append(name)


def client_checks(make_board):
    with make_board() as b:
        # A program over several 128-byte windows goes through raw paste intact.
        lines = ["x%03d = %d  # a comment that makes the program longer" % (i, i)
                 for i in range(40)]
        names = ", ".join("x%03d" % i for i in range(40))
        program = "\n".join(lines) + "\nprint(sum([%s]))\n" % names
        out, err = b.run(program)
        check("raw paste of %d bytes" % len(program),
              b.raw_paste and out == b"780\r\n" and err == b"", (b.raw_paste, out, err))

        # Output and error text come back apart.
        out, err = b.run("print('a')\nraise KeyError(3)\n")
        check("output and error text", out == b"a\r\n" and err.endswith(b"KeyError: 3\r\n") and
              err.startswith(b"Traceback"), (out, err))

        # A syntax error stops the board reading early; the client finishes the transfer.
        big_tail = "\n".join("y = %d" % i for i in range(60))
        out, err = b.run("x = (1 +\n)\n" + big_tail + "\n")
        check("early end of a transfer", out == b"" and b"SyntaxError" in err, (out, err))

        # Soft reset between programs: the next program starts in a fresh interpreter.
        b.run("left_over = 1\n")
        b.soft_reset()
        out, err = b.run("print('left_over' in globals())\n")
        check("soft reset clears globals", out == b"False\r\n" and err == b"", (out, err))

        # Without raw paste (the board refuses a variant) the plain raw prompt is used.
        b.raw_paste = False
        out, err = b.run("print(6 * 7)\n")
        check("plain raw prompt", out == b"42\r\n" and err == b"", (out, err))
        b.raw_paste = None

        # A program that never ends times out and is reported as such.
        try:
            b.run("while True:\n    pass\n", timeout=1.0)
            check("timeout reported", False, "no error")
        except koclient.BoardTimeout:
            check("timeout reported", True)


def pty_checks(sim, elf):
    """The simulator's console on a pseudo-terminal: attach, run, detach, attach again."""
    import re
    with tempfile.TemporaryDirectory() as tmp:
        cmd = [sim, "--clock", "virtual", "--flash", os.path.join(tmp, "f.img"), "--pty", elf]
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        try:
            line = proc.stderr.readline().decode(errors="replace")
            m = re.search(r"(/dev/pts/[0-9]+)", line)
            check("pty offered", m is not None, line)
            if not m:
                return
            results = []
            for i in range(2):
                with koclient.Board.pty(m.group(1), timeout=20) as b:
                    results.append(b.run("print(%d * 7)\n" % (i + 1)))
            check("pty attach twice", results == [(b"7\r\n", b""), (b"14\r\n", b"")], results)
        finally:
            proc.kill()
            proc.wait()


def file_tool_checks(target_args):
    """koclient as a file tool on the command line, over one flash image kept between runs."""
    with tempfile.TemporaryDirectory() as tmp:
        img = os.path.join(tmp, "flash.img")

        def tool(*args, stdin=None):
            cmd = [sys.executable, os.path.join(ROOT, "tools", "koclient.py"), "--flash", img] + \
                  target_args + list(args)
            return subprocess.run(cmd, capture_output=True, timeout=120, cwd=tmp,
                                  input=stdin if stdin is not None else b"")

        def local(name, data=None):
            path = os.path.join(tmp, name)
            if data is not None:
                with open(path, "wb") as f:
                    f.write(data)
            return path

        # Every byte value, in a file over several transfer chunks, goes there and back intact.
        data = bytes(range(256)) * 9 + b"'\\\"\r\n\x00\x04\x03"
        r = tool("put", local("blob.bin", data), "/lib/")
        check("put into a directory", r.returncode == 0 and r.stderr == b"", r)
        r = tool("get", "/lib/blob.bin", "back.bin")
        back = b""
        if os.path.exists(local("back.bin")):
            with open(local("back.bin"), "rb") as f:
                back = f.read()
        check("get what put wrote", r.returncode == 0 and back == data, (r, len(back)))
        r = tool("cat", "/lib/blob.bin")
        check("cat gives the bytes", r.returncode == 0 and r.stdout == data, r.returncode)
        r = tool("put", local("prog.py", b"print('hi')\n"), "/Long Name \u00e9.py")
        r = tool("mkdir", "/new dir")
        r = tool("ls")
        check("ls lists names, sizes and directories",
              r.returncode == 0 and b"       0  new dir/\n" in r.stdout and
              b"      12  Long Name \xc3\xa9.py\n" in r.stdout and b"lib/\n" in r.stdout, r)
        r = tool("ls", "/lib")
        check("ls of a directory", r.stdout == b"%8d  blob.bin\n" % len(data), r)
        r = tool("rm", "/lib/blob.bin")
        r2 = tool("ls", "/lib")
        check("rm", r.returncode == 0 and r2.stdout == b"", (r, r2))
        # Errors of the board: a clear message and status 1.
        for args in (("rm", "/lib/blob.bin"), ("cat", "/missing.txt"), ("mkdir", "/new dir"),
                     ("get", "/nothing")):
            r = tool(*args)
            check("board error for %s" % " ".join(args),
                  r.returncode == 1 and b"the board reported an error" in r.stderr and
                  b"OSError" in r.stderr, r)
        # A put that does not fit fails with the board's error and leaves the old file whole.
        tool("put", local("small.txt", b"the old content\n"), "/keep.txt")
        # Leave about 16 KiB free (filled on the board, which is quicker than sending it).
        fill = local("fill.py", b"import os\n"
                     b"with open('/fill.bin', 'wb') as f:\n"
                     b"    while os.statvfs('/')[3] > 32:\n"
                     b"        f.write(bytes(512))\n")
        tool("run", fill)
        r = tool("put", local("huge.bin", bytes(40 * 1024)), "/keep.txt")
        r2 = tool("cat", "/keep.txt")
        r3 = tool("ls")
        check("failed put keeps the old file",
              r.returncode == 1 and b"OSError" in r.stderr and
              r2.stdout == b"the old content\n" and b"part" not in r3.stdout, (r, r2, r3))
        tool("rm", "/fill.bin")
        # run: output as it arrives, the traceback naming the file.
        prog = local("fails.py", b"print('before')\nx = 1\nraise ValueError('bad')\n")
        r = tool("run", prog)
        check("run names the file in tracebacks",
              r.returncode == 1 and r.stdout == b"before\r\n" and
              ('File "%s", line 3' % prog).encode() in r.stderr and b"ValueError: bad" in r.stderr,
              r)
        # repl: the friendly prompt, here fed from a pipe.
        r = tool("repl", stdin=b"print(6 * 7)\r")
        check("repl over a pipe", r.returncode == 0 and b">>> print(6 * 7)\r\n42\r\n" in r.stdout,
              r)
        # Bad usage: status 2 and a message, no Python traceback.
        for args in (("put",), ("put", local("absent.py")), ("frobnicate",), ("ls", "a", "b")):
            r = tool(*args)
            check("usage error for %s" % " ".join(args),
                  r.returncode == 2 and b"koclient:" in r.stderr and b"Traceback" not in r.stderr,
                  r)
        r = subprocess.run([os.path.join(ROOT, "tools", "koclient.py"), "--help"],
                           capture_output=True, timeout=30)
        check("--help", r.returncode == 0 and b"put LOCAL [REMOTE]" in r.stdout, r)


def runner_checks(target_args):
    with tempfile.TemporaryDirectory() as tmp:
        def case(name, text, exp):
            path = os.path.join(tmp, name + ".py")
            with open(path, "w") as f:
                f.write(text)
            with open(path + ".exp", "w") as f:
                f.write(exp)
            return path

        good = case("good", "print(1)\n", "1\n")
        bad = case("bad", "print('actual text')\n", "expected text\n")
        marked = case("marked", "# xfail: a known fault\nprint(2)\n", "3\n")
        hang = case("hang", "while True:\n    pass\n", "")
        after = case("after", "print('still running')\n", "still running\n")
        cmd = [sys.executable, os.path.join(ROOT, "tests", "py", "run.py")] + target_args + \
              ["-j", "1", "--timeout", "2", good, bad, marked, hang, after]
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        out = proc.stdout
        check("runner fails the run", proc.returncode == 1, out)
        check("runner shows program, expected and actual",
              "bad.py: FAILED" in out and "print('actual text')" in out and
              "expected text" in out and "    actual text" in out, out)
        check("runner honours xfail", "marked.py: XFAIL (a known fault)" in out, out)
        check("runner survives a hung case", "hang.py: FAILED" in out and "timed out" in out and
              "after.py" not in out and "2 ok" in out, out)


def main(argv):
    if len(argv) == 2 and argv[0] == "--native":
        make_board = lambda: koclient.Board.native(argv[1])
        target_args = ["--native", argv[1]]
        tool_args = ["--native", os.path.abspath(argv[1])]
    elif len(argv) == 3 and argv[0] == "--board":
        make_board = lambda: koclient.Board.sim(argv[1], argv[2])
        target_args = ["--board", argv[1], argv[2]]
        tool_args = ["--sim", os.path.abspath(argv[1]), os.path.abspath(argv[2])]
    else:
        print(__doc__)
        return 2
    client_checks(make_board)
    if argv[0] == "--board":
        pty_checks(argv[1], argv[2])
    runner_checks(target_args)
    file_tool_checks(tool_args)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
