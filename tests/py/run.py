#!/usr/bin/env python3
"""Python-level corpus runner: every tests/py/AREA/NAME.py runs through the raw prompt of a board
(the native port or the virtual board) and its output, with the error text after it, must equal
NAME.py.exp byte for byte (line ends "\\r\\n" are read as "\\n").

Usage:
  run.py --native NATIVE [options] [CASE.py ...]
  run.py --board SIM FIRMWARE.elf [options] [CASE.py ...]
  run.py --cpython CASE.py ...
The last form writes each named case's expected output from python3 (for cases where this system
behaves like CPython) and shows how it changed, for review before committing.
Options: -j N parallel board sessions (default 4); --timeout S per case (default 30);
--verbose prints every case; --sim-option OPT passes OPT to the simulator (repeatable, e.g.
--sim-option --lockstep); --sanitized says the binary is the address-checked build, whose
'(sanitized)' marks then apply as well. Without CASE arguments the whole corpus runs.

A first line '# xfail: REASON' marks a case that fails because of a known fault elsewhere;
'# xfail(native): REASON' or '# xfail(board): REASON' marks it on one target only
('# xfail(sanitized): REASON' on the address-checked native build). Such a case
is run and reported (XFAIL, or XPASS once it passes) but does not fail the run. The list
tests/py/xfail.txt marks cases the same way without touching them: lines 'AREA/NAME.py REASON' or
'AREA/NAME.py (TARGET) REASON'; '#' starts a comment.
"""
import difflib
import glob
import os
import queue
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import koclient  # noqa: E402

SHOW_LINES = 60


def load_xfail_list():
    marks = {}
    try:
        with open(os.path.join(HERE, "xfail.txt"), encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#"):
                    continue
                name, _, reason = line.partition(" ")
                reason = reason.strip()
                target = None
                if reason.startswith("(") and ")" in reason:
                    end = reason.index(")")
                    target, reason = reason[1:end], reason[end + 1:].strip()
                marks.setdefault(name, []).append((target, reason or "no reason given"))
    except OSError:
        pass
    return marks


XFAIL_LIST = load_xfail_list()


SANITIZED = []  # ["sanitized"] with --sanitized


def xfail_reason(path, program, target):
    targets = [None, target] + SANITIZED
    for mark_target, reason in XFAIL_LIST.get(os.path.relpath(path, HERE), []):
        if mark_target in targets:
            return reason
    first = program.split(b"\n", 1)[0].decode("utf-8", "replace").strip()
    for tag in ["# xfail:"] + ["# xfail(%s):" % t for t in targets[1:]]:
        if first.startswith(tag):
            return first[len(tag):].strip() or "no reason given"
    return None


def clip(text):
    lines = text.split("\n")
    if len(lines) > SHOW_LINES:
        lines = lines[:SHOW_LINES] + ["... (%d more lines)" % (len(lines) - SHOW_LINES)]
    return "\n".join("    " + l for l in lines)


class Result:
    def __init__(self, path, verdict, detail="", secs=0.0):
        self.path, self.verdict, self.detail, self.secs = path, verdict, detail, secs


def judge(path, program, got, error, target, secs):
    exp_path = path + ".exp"
    try:
        with open(exp_path, "rb") as f:
            exp = f.read()
    except OSError:
        exp = None
    got = got.replace(b"\r\n", b"\n")
    reason = xfail_reason(path, program, target)
    ok = error is None and exp is not None and got == exp
    if ok:
        return Result(path, "XPASS" if reason else "ok", reason or "", secs)
    detail = []
    if error:
        detail.append("board: %s" % error)
    if exp is None:
        detail.append("no expected output %s" % os.path.relpath(exp_path, ROOT))
        exp = b""
    exp_t, got_t = exp.decode("utf-8", "replace"), got.decode("utf-8", "replace")
    detail.append("--- program\n" + clip(program.decode("utf-8", "replace").rstrip("\n")))
    detail.append("--- expected\n" + clip(exp_t.rstrip("\n")))
    detail.append("--- actual\n" + clip(got_t.rstrip("\n")))
    diff = list(difflib.unified_diff(exp_t.split("\n"), got_t.split("\n"), "expected", "actual",
                                     lineterm="", n=1))
    if diff:
        detail.append("--- diff\n" + clip("\n".join(diff)))
    if reason:
        return Result(path, "XFAIL", reason, secs)
    return Result(path, "FAILED", "\n".join(detail), secs)


def worker(make_board, cases, results, target, timeout):
    session = koclient.ReusedBoard(make_board)
    while True:
        try:
            path = cases.get_nowait()
        except queue.Empty:
            break
        with open(path, "rb") as f:
            program = f.read()
        start = time.monotonic()
        got, error = session.run(program, timeout)
        results.append(judge(path, program, got, error, target, time.monotonic() - start))
    session.close()


def regenerate_from_cpython(paths):
    for path in paths:
        proc = subprocess.run([sys.executable, path], capture_output=True, timeout=60)
        if proc.returncode != 0:
            print("%s: python3 failed (status %d), not written\n%s" %
                  (path, proc.returncode, proc.stderr.decode("utf-8", "replace")))
            continue
        exp_path = path + ".exp"
        old = b""
        if os.path.exists(exp_path):
            with open(exp_path, "rb") as f:
                old = f.read()
        with open(exp_path, "wb") as f:
            f.write(proc.stdout)
        diff = list(difflib.unified_diff(old.decode("utf-8", "replace").split("\n"),
                                         proc.stdout.decode("utf-8", "replace").split("\n"),
                                         "old", "new", lineterm=""))
        print("%s: %s" % (exp_path, "changed" if diff else "unchanged"))
        if diff:
            print("\n".join(diff))
    return 0


def main(argv):
    if argv and argv[0] == "--cpython":
        return regenerate_from_cpython(argv[1:])
    jobs, timeout, verbose, rest, sim_options = 4, 30.0, False, [], []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a == "-j":
            jobs = int(argv[i + 1])
            i += 2
        elif a == "--timeout":
            timeout = float(argv[i + 1])
            i += 2
        elif a == "--verbose":
            verbose = True
            i += 1
        elif a == "--sim-option":
            sim_options.append(argv[i + 1])
            i += 2
        elif a == "--sanitized":
            SANITIZED.append("sanitized")
            i += 1
        else:
            rest.append(a)
            i += 1
    if len(rest) >= 2 and rest[0] == "--native":
        binary, paths, target = rest[1], rest[2:], "native"
        make_board = lambda: koclient.Board.native(binary, timeout=timeout)
    elif len(rest) >= 3 and rest[0] == "--board":
        sim, elf, paths, target = rest[1], rest[2], rest[3:], "board"
        make_board = lambda: koclient.Board.sim(sim, elf, timeout=timeout, options=sim_options)
    else:
        print(__doc__)
        return 2
    if not paths:
        paths = sorted(glob.glob(os.path.join(HERE, "*", "**", "*.py"), recursive=True))
    cases = queue.Queue()
    for p in paths:
        cases.put(os.path.abspath(p))
    results = []
    start = time.monotonic()
    threads = [threading.Thread(target=worker, args=(make_board, cases, results, target, timeout))
               for _ in range(max(1, min(jobs, len(paths))))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.sort(key=lambda r: r.path)
    counts = {}
    for r in results:
        counts[r.verdict] = counts.get(r.verdict, 0) + 1
        name = os.path.relpath(r.path, HERE)
        if r.verdict == "FAILED":
            print("%s: FAILED (%.2f s)\n%s" % (name, r.secs, r.detail))
        elif r.verdict in ("XFAIL", "XPASS"):
            print("%s: %s (%s)" % (name, r.verdict, r.detail))
        elif verbose:
            print("%s: ok (%.2f s)" % (name, r.secs))
    summary = ", ".join("%d %s" % (n, v) for v, n in sorted(counts.items()))
    print("%s: %d cases in %.1f s: %s" % (target, len(results), time.monotonic() - start, summary))
    return 1 if counts.get("FAILED") or len(results) != len(paths) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
