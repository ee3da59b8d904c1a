#!/usr/bin/env python3
"""Storage figures of the virtual board, in executed instructions (--count): writing and reading
back a 16 KiB file, importing a 200-line module from /lib, listing a directory of 50 files; and
the free space of a fresh volume and the heap left after mounting.

Each operation runs N times and 0 times in otherwise identical programs fed through the raw
prompt; the difference of the two counts divided by N is the cost of one operation (boot,
prompt and compilation cancel out). Files are put on the image with mtools beforehand.

Usage: storage_figures.py [BUILD_DIR] [N]
"""
import os
import re
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build"
N = int(sys.argv[2]) if len(sys.argv) > 2 else 5
sim = os.path.join(build, "kestrel-sim")
elf = os.path.join(build, "kestrel.elf")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def count(img, program):
    """Instructions of a boot that runs `program` at the raw prompt, and its output."""
    feed = b"\r\x01" + program.encode() + b"\x04"
    p = subprocess.run([sim, "--clock", "virtual", "--count", "--flash", img, elf], input=feed,
                       capture_output=True, timeout=600)
    m = re.search(rb"instructions: (\d+)", p.stderr)
    if not m:
        raise SystemExit("no count: %r" % p.stderr)
    if b"Traceback" in p.stdout:
        raise SystemExit("the program failed:\n" + p.stdout.decode(errors="replace"))
    return int(m.group(1)), p.stdout


def per_op(img, setup, body):
    prog = lambda n: "%s\nfor _i in range(%d):\n%s\n" % (setup, n, body)
    n_count, _ = count(img, prog(N))
    z_count, _ = count(img, prog(0))
    return (n_count - z_count) / N


def main():
    with tempfile.TemporaryDirectory() as d:
        img = os.path.join(d, "flash.img")
        # A fresh volume, formatted by the board at its first boot.
        _, out = count(img, "import os, gc\nprint('statvfs', os.statvfs('/'))\n"
                            "gc.collect()\nprint('mem_free', gc.mem_free(), gc.mem_alloc())\n")
        text = out.decode(errors="replace")
        print(re.search(r"statvfs \(.*?\)", text).group(0))
        v = eval(re.search(r"statvfs (\(.*?\))", text).group(1))
        print("free space of a fresh volume: %d bytes (%d clusters of %d bytes, of %d)"
              % (v[0] * v[3], v[3], v[0], v[2]))
        m = re.search(r"mem_free (\d+) (\d+)", text)
        print("heap after mounting, at the raw prompt: %s bytes free, %s in use"
              % (m.group(1), m.group(2)))

        module = "".join("def f%d(x):\n    return x + %d\n" % (i, i) for i in range(100))
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
            f.write(module)
        subprocess.run(["mcopy", "-o", "-i", img, f.name, "::/lib/mod200.py"], env=ENV,
                       check=True)
        subprocess.run(["mmd", "-i", img, "::/d50"], env=ENV, check=True)
        for i in range(50):
            subprocess.run(["mcopy", "-o", "-i", img, f.name, "::/d50/file%02d.py" % i],
                           env=ENV, check=True)
        os.unlink(f.name)

        write_read = per_op(img, "data = bytes(range(256)) * 64",
                            "    f = open('/w16.bin', 'wb')\n    f.write(data)\n    f.close()\n"
                            "    f = open('/w16.bin', 'rb')\n    back = f.read()\n    f.close()")
        write = per_op(img, "data = bytes(range(256)) * 64",
                       "    f = open('/w16.bin', 'wb')\n    f.write(data)\n    f.close()")
        print("write and read back 16 KiB: %.0f instructions (write alone %.0f)"
              % (write_read, write))
        imp = per_op(img, "import sys",
                     "    import mod200\n    del sys.modules['mod200']")
        print("import a 200-line module from /lib: %.0f instructions" % imp)
        lst = per_op(img, "import os", "    names = os.listdir('/d50')")
        print("list a directory of 50 files: %.0f instructions" % lst)


if __name__ == "__main__":
    main()
