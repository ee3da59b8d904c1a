#!/usr/bin/env python3
"""Differential test: random programs from gen.py run on a board (through the raw prompt, many
programs per session with a soft reset between them) and on python3; the outputs must be equal.

Usage:
  run.py --native NATIVE [options]
  run.py --board SIM FIRMWARE.elf [options]
Options:
  --seeds A-B     the seeds A to B (inclusive); default 1-500, the fixed set ctest runs
  --seeds N       the seeds 1 to N
  -j N            parallel board sessions (default 4)
  --timeout S     per program (default 30)
  --keep DIR      write each differing program and both outputs into DIR
  --verbose       a line per seed
Seeds listed in known.txt beside this file (lines 'SEED REASON') are run and reported but do
not fail the run. A difference found is minimised by hand and kept as a tests/py case.
"""
import difflib
import os
import queue
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, HERE)
import koclient  # noqa: E402
import gen  # noqa: E402

SHOW_LINES = 40


def load_known():
    known = {}
    try:
        with open(os.path.join(HERE, "known.txt"), encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    seed, _, reason = line.partition(" ")
                    known[int(seed)] = reason.strip() or "no reason given"
    except OSError:
        pass
    return known


def reference(program, timeout):
    """python3's output for the program, or (None, error text) when python3 itself fails: then the
    generator made a program outside the common ground, a fault of the generator."""
    try:
        proc = subprocess.run([sys.executable, "-"], input=program.encode("utf-8"),
                              capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, "python3 timed out"
    if proc.returncode != 0:
        return None, "python3 failed:\n" + proc.stderr.decode("utf-8", "replace")
    return proc.stdout, None


def clip(text):
    lines = text.split("\n")
    if len(lines) > SHOW_LINES:
        lines = lines[:SHOW_LINES] + ["... (%d more lines)" % (len(lines) - SHOW_LINES)]
    return "\n".join("    " + l for l in lines)


def compare(seed, program, got, exp, keep):
    exp_t, got_t = exp.decode("utf-8", "replace"), got.decode("utf-8", "replace")
    diff = list(difflib.unified_diff(exp_t.split("\n"), got_t.split("\n"), "python3", "board",
                                     lineterm="", n=1))
    if keep:
        os.makedirs(keep, exist_ok=True)
        base = os.path.join(keep, "seed%d" % seed)
        with open(base + ".py", "w", encoding="utf-8") as f:
            f.write(program)
        with open(base + ".exp", "wb") as f:
            f.write(exp)
        with open(base + ".out", "wb") as f:
            f.write(got)
    return "--- diff (python3 -> board)\n" + clip("\n".join(diff))


def worker(make_board, seeds, results, timeout, keep):
    session = koclient.ReusedBoard(make_board)
    while True:
        try:
            seed = seeds.get_nowait()
        except queue.Empty:
            break
        program = gen.program(seed)
        start = time.monotonic()
        exp, ref_error = reference(program, timeout)
        if exp is None:
            results.append((seed, "GENERATOR", ref_error, 0.0))
            continue
        got, error = session.run(program, timeout)
        secs = time.monotonic() - start
        if error is None and got == exp:
            results.append((seed, "ok", "", secs))
            continue
        detail = compare(seed, program, got, exp, keep)
        if error:
            detail = "board: %s\n%s" % (error, detail)
        results.append((seed, "DIFF", detail, secs))
    session.close()


def parse_seeds(text):
    if "-" in text:
        a, b = text.split("-", 1)
        return list(range(int(a), int(b) + 1))
    return list(range(1, int(text) + 1))


def main(argv):
    jobs, timeout, verbose, keep, seeds, rest = 4, 30.0, False, None, parse_seeds("1-500"), []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("-j", "--timeout", "--keep", "--seeds") and i + 1 < len(argv):
            v = argv[i + 1]
            if a == "-j":
                jobs = int(v)
            elif a == "--timeout":
                timeout = float(v)
            elif a == "--keep":
                keep = v
            else:
                seeds = parse_seeds(v)
            i += 2
        elif a == "--verbose":
            verbose = True
            i += 1
        else:
            rest.append(a)
            i += 1
    if len(rest) == 2 and rest[0] == "--native":
        target = "native"
        make_board = lambda: koclient.Board.native(rest[1], timeout=timeout)
    elif len(rest) == 3 and rest[0] == "--board":
        target = "board"
        make_board = lambda: koclient.Board.sim(rest[1], rest[2], timeout=timeout)
    else:
        print(__doc__)
        return 2
    known = load_known()
    q = queue.Queue()
    for s in seeds:
        q.put(s)
    results = []
    start = time.monotonic()
    threads = [threading.Thread(target=worker, args=(make_board, q, results, timeout, keep))
               for _ in range(max(1, min(jobs, len(seeds))))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.sort()
    failed = 0
    counts = {}
    for seed, verdict, detail, secs in results:
        if verdict != "ok" and seed in known:
            verdict = "KNOWN"
            detail = known[seed]
        counts[verdict] = counts.get(verdict, 0) + 1
        if verdict in ("DIFF", "GENERATOR"):
            failed += 1
            print("seed %d: %s (%.2f s; the program: tests/diff/gen.py %d)\n%s" %
                  (seed, verdict, secs, seed, detail))
        elif verdict == "KNOWN":
            print("seed %d: KNOWN (%s)" % (seed, detail))
        elif verbose:
            print("seed %d: ok (%.2f s)" % (seed, secs))
    summary = ", ".join("%d %s" % (n, v) for v, n in sorted(counts.items()))
    print("%s: %d programs in %.1f s: %s" % (target, len(results), time.monotonic() - start,
                                              summary))
    return 1 if failed or len(results) != len(seeds) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
