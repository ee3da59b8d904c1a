#!/usr/bin/env python3
"""Precompiled modules against their sources, over the Python corpus, on a board.

Every tests/py/AREA/NAME.py becomes a module kbcroundtrip_NNN in /lib of two flash images made with
mtools: one holds the sources, the other the .kbc files kbc-cross writes from them (with the
source's own path stored, so tracebacks read alike). Each module is imported in a fresh
interpreter on both volumes; the output and error text must be the same.

  roundtrip.py --native NATIVE KBC_CROSS [-j N] [--strict] [CASE.py ...]
  roundtrip.py --board SIM FIRMWARE.elf KBC_CROSS [-j N] [--strict] [CASE.py ...]

A module that one of the volumes does not give to the importer at all (ImportError "no module
named", or OSError ENOENT opening a file the importer found) is a storage miss, not a difference
of the two forms: it is reported and counted, and fails the run only with --strict. The run
fails when any module that both volumes gave differs, or when none could be compared.
"""
import glob
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import koclient  # noqa: E402

# A corpus program that reads its own module's __file__ sees .py or .kbc; no other difference
# is allowed.
FILE_SUFFIX = re.compile(rb"(/lib/kbcroundtrip_\d+)\.(py|kbc)")

# Programs whose output depends on how the heap happens to be laid out, which the compiler's
# garbage changes: three fill the heap to its end (whether the last allocations succeed), four
# measure what a collection frees (a word on the machine stack or in a register that looks like
# a pointer keeps garbage alive, and an imported module runs under other native frames than the
# raw prompt's; the sanitized build's frames leave more such words). Both forms must run to an
# end; their outputs may differ.
MEMORY_EDGE = {"tests/py/exceptions/traceback_huge.py", "tests/py/gc/churn.py",
               "tests/py/gc/gc_module.py", "tests/py/array/memory.py",
               "tests/py/gc/failed_alloc_collects.py", "tests/py/gc/failed_alloc_kinds.py",
               "tests/py/gc/popped_slots.py"}


def storage_miss(text):
    return (b"ImportError: no module named 'kbcroundtrip_" in text or
            re.search(rb"OSError: \(2, '/lib/kbcroundtrip_", text) is not None)


def make_volume(img, files):
    """A FAT volume like the board's with /lib holding `files` (name -> local path)."""
    subprocess.run(["mkfs.fat", "-C", "-n", "KESTRELFS", img, "512"], check=True,
                   capture_output=True)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    subprocess.run(["mmd", "-i", img, "::/lib"], check=True, env=env)
    names = sorted(files)
    for i in range(0, len(names), 40):
        chunk = names[i:i + 40]
        staged = []
        for n in chunk:
            staged.append(files[n])
        subprocess.run(["mcopy", "-i", img] + staged + ["::/lib/"], check=True, env=env)


def main(argv):
    jobs = 4
    cases = []
    if argv[:1] == ["--native"] and len(argv) >= 3:
        board, cross, rest = ("native", argv[1]), argv[2], argv[3:]
    elif argv[:1] == ["--board"] and len(argv) >= 4:
        board, cross, rest = ("sim", argv[1], argv[2]), argv[3], argv[4:]
    else:
        print(__doc__)
        return 2
    strict = False
    while rest:
        if rest[0] == "--strict":
            strict, rest = True, rest[1:]
        elif rest[0] == "-j" and len(rest) > 1:
            jobs, rest = int(rest[1]), rest[2:]
        else:
            cases.append(os.path.abspath(rest[0]))
            rest = rest[1:]
    if not cases:
        cases = sorted(glob.glob(os.path.join(ROOT, "tests", "py", "*", "*.py")))

    with tempfile.TemporaryDirectory() as tmp:
        src_dir, kbc_dir = os.path.join(tmp, "src"), os.path.join(tmp, "kbc")
        os.mkdir(src_dir)
        os.mkdir(kbc_dir)
        sources, images, skipped = {}, {}, []
        labels = {}
        for i, path in enumerate(cases):
            name = "kbcroundtrip_%04d" % i
            labels[name] = os.path.relpath(path, ROOT)
            local_src = os.path.join(src_dir, name + ".py")
            with open(path, "rb") as f, open(local_src, "wb") as g:
                g.write(f.read())
            local_kbc = os.path.join(kbc_dir, name + ".kbc")
            p = subprocess.run([cross, "-s", "/lib/%s.py" % name, "-o", local_kbc, local_src],
                               capture_output=True)
            if p.returncode != 0:
                skipped.append((path, p.stderr.decode("utf-8", "replace").strip()))
                continue
            sources[name] = local_src
            images[name] = local_kbc
        src_img, kbc_img = os.path.join(tmp, "src.img"), os.path.join(tmp, "kbc.img")
        make_volume(src_img, sources)
        make_volume(kbc_img, images)

        names = sorted(sources)
        results = {}
        work = queue.Queue()
        for i in range(jobs):
            work.put(names[i::jobs])
        lock = threading.Lock()

        def worker():
            try:
                part = work.get_nowait()
            except queue.Empty:
                return
            outputs = {}
            for img_kind, template in (("src", src_img), ("kbc", kbc_img)):
                # Each session gets its own copy: an image in use is locked.
                img = template + ".%d" % threading.get_ident()
                with open(template, "rb") as f, open(img, "wb") as g:
                    g.write(f.read())
                if board[0] == "native":
                    b = koclient.Board.native(board[1], timeout=30, flash=img)
                else:
                    b = koclient.Board.sim(board[1], board[2], timeout=30, flash=img)
                with b:
                    for name in part:
                        try:
                            out, err = b.run_fresh("import %s\n" % name)
                        except koclient.BoardError as e:
                            out, err = b"", ("board error: %s" % e).encode()
                            b.close()
                            break
                        outputs[(name, img_kind)] = FILE_SUFFIX.sub(rb"\1.X", out + b"\n--\n" + err)
            with lock:
                results.update(outputs)

        threads = [threading.Thread(target=worker) for _ in range(jobs)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    failed = misses = compared = 0
    for name in names:
        a, b = results.get((name, "src")), results.get((name, "kbc"))
        if a is not None and b is not None and (storage_miss(a) or storage_miss(b)):
            misses += 1
            print("storage miss: %s (%s): %s" % (labels[name], name,
                  "source" if storage_miss(a) else ".kbc"))
            continue
        ok = a is not None and b is not None and (a == b or labels[name] in MEMORY_EDGE)
        if ok and labels[name] in MEMORY_EDGE:
            ok = b"board error" not in a + b
        compared += 1
        if not ok:
            failed += 1
            print("FAIL %s (%s)" % (labels[name], name))
            print("  from source:\n    " + (a or b"(not run)").decode("utf-8", "replace").replace("\n", "\n    "))
            print("  from .kbc:\n    " + (b or b"(not run)").decode("utf-8", "replace").replace("\n", "\n    "))
    for path, why in skipped:
        print("not compiled: %s: %s" % (os.path.relpath(path, ROOT), why))
    print("%d modules: %d compared, %d the same from .kbc, %d differ; %d storage misses; "
          "%d sources do not compile" %
          (len(names), compared, compared - failed, failed, misses, len(skipped)))
    return 1 if failed or compared == 0 or (strict and misses) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
