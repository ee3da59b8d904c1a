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
    elif len(argv) == 3 and argv[0] == "--board":
        make_board = lambda: koclient.Board.sim(argv[1], argv[2])
        target_args = ["--board", argv[1], argv[2]]
    else:
        print(__doc__)
        return 2
    client_checks(make_board)
    if argv[0] == "--board":
        pty_checks(argv[1], argv[2])
    runner_checks(target_args)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
