#!/usr/bin/env python3
"""The command line of kbc-cross: output names, options, error reports and exit statuses.

    kbc_cross_test.py build/kbc-cross
"""
import os
import subprocess
import sys
import tempfile

failures = []


def check(what, cond, detail=""):
    if not cond:
        failures.append(f"{what}: {detail}")


def run(args, cwd):
    p = subprocess.run([CROSS] + args, cwd=cwd, capture_output=True, timeout=30)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


HEADER = bytes([0x56, 6, 3, 31])


def main():
    with tempfile.TemporaryDirectory() as d:
        write(os.path.join(d, "mod.py"), "def f(x):\n    return x + 1.5\nprint(f(2), 'kestrel')\n")
        os.mkdir(os.path.join(d, "sub"))

        # FILE.py gives FILE.kbc beside it, with the header and the source name as given.
        rc, out, err = run(["mod.py"], d)
        check("plain run", rc == 0 and out == "" and err == "", (rc, out, err))
        image = read(os.path.join(d, "mod.kbc"))
        check("header", image[:4] == HEADER, image[:4].hex())
        check("default source name", b"mod.py\0" in image, image)
        # The same source always gives the same bytes.
        rc, _, _ = run(["-o", "again.kbc", "mod.py"], d)
        check("deterministic", rc == 0 and read(os.path.join(d, "again.kbc")) == image)

        # -o names the output; -s the stored source name; options may follow the file.
        rc, out, err = run(["mod.py", "-o", "sub/other.kbc", "-s", "/lib/mod.py"], d)
        check("-o and -s", rc == 0 and err == "", (rc, err))
        other = read(os.path.join(d, "sub", "other.kbc"))
        check("-s stored", b"/lib/mod.py\0" in other and b"\x0cmod.py\0" not in other, other)
        check("-s changes only the name", len(other) == len(image) + len("/lib/"))

        # A name without the .py extension gets .kbc appended; a path keeps its directory.
        write(os.path.join(d, "sub", "script"), "print(1)\n")
        rc, _, err = run(["sub/script"], d)
        check("no extension", rc == 0 and os.path.exists(os.path.join(d, "sub", "script.kbc")), err)

        # An empty source is an empty module.
        write(os.path.join(d, "empty.py"), "")
        rc, _, err = run(["empty.py"], d)
        check("empty source", rc == 0 and read(os.path.join(d, "empty.kbc"))[:4] == HEADER, (rc, err))

        # -v and --help print and exit 0 without writing anything.
        rc, out, err = run(["-v"], d)
        check("-v", rc == 0 and "version 6" in out and "sub-version 3" in out and err == "", (rc, out, err))
        rc, out, err = run(["--help"], d)
        check("--help", rc == 0 and out.startswith("usage: kbc-cross [options] FILE.py\n"), (rc, out))
        for opt in ("-o", "-s", "-v"):
            check(f"--help mentions {opt}", f"  {opt} " in out, out)

        # Errors in the source: FILE:LINE: Type: message on stderr, exit 1, nothing written, an
        # existing output left as it was.
        cases = [
            ("bad.py", "x = 1\ny = (\n", "bad.py:3: SyntaxError: invalid syntax\n"),
            ("indent.py", "if 1:\n    x = 1\n      y = 2\n", "indent.py:3: IndentationError: unexpected indent\n"),
            ("brk.py", "\n\nbreak\n", "brk.py:3: SyntaxError: 'break'/'continue' outside loop\n"),
        ]
        for name, src, expect in cases:
            write(os.path.join(d, name), src)
            kbc = os.path.join(d, name[:-3] + ".kbc")
            if name == "bad.py":
                write(kbc, "keep me")
            rc, out, err = run([name], d)
            check(f"{name} status", rc == 1, rc)
            check(f"{name} report", err == expect, repr(err))
            if name == "bad.py":
                check("existing output kept", read(kbc) == b"keep me")
            else:
                check(f"{name} writes nothing", not os.path.exists(kbc))
        # The report names the file as given, whatever -s says.
        rc, _, err = run(["-s", "/lib/bad.py", "bad.py"], d)
        check("report names the input", err.startswith("bad.py:3: "), err)

        # Usage errors exit 2; an unreadable input or output exits 1.
        for args in ([], ["-x", "mod.py"], ["mod.py", "bad.py"], ["-o"], ["mod.py", "-s"]):
            rc, out, err = run(args, d)
            check(f"usage error {args}", rc == 2 and "usage: kbc-cross" in err, (rc, err))
        rc, _, err = run(["missing.py"], d)
        check("missing input", rc == 1 and err.startswith("kbc-cross: cannot read missing.py"), (rc, err))
        rc, _, err = run(["-o", "no/such/dir/x.kbc", "mod.py"], d)
        check("unwritable output", rc == 1 and "cannot write no/such/dir/x.kbc" in err, (rc, err))

    for f in failures:
        print("FAIL", f)
    print(f"kbc-cross: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    CROSS = os.path.abspath(sys.argv[1])
    sys.exit(main())
