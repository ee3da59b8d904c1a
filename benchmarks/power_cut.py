#!/usr/bin/env python3
"""Power cuts on the virtual board: a code.py that writes, syncs, renames and removes files is
cut at many instruction counts (kestrel-sim --stop-after), and every image a cut leaves behind
is checked by independent readers:

- fsck.fat -n: clean; minor findings only (unreachable clusters, differing FAT copies, an
  orphaned long-name entry: space lost, no file hurt); damage confined to the file the cut
  caught being written; or damage to other files (each damage report is shown);
- mtools: every file the program reported as synced before the cut must read back byte for byte;
- the board itself: it must boot on the image and run the program again to its end, without a
  fault, and fsck.fat must then find no real damage (the board never makes a volume worse).

The program prints "synced NAME" after each file is closed or flushed; only what was printed
before the cut counts as synced.

Cuts go first at evenly spread points, then inside write sequences: between two even cuts whose
images differ, bisection finds the first instruction whose cut changes the image, and further
cuts land at offsets after it.

Usage: power_cut.py [--cuts N] [--focus N] [--build DIR] [--keep DIR]
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAM = r'''
import os
def data(tag, n):
    s = (tag * (n // len(tag) + 1))[:n]
    return s
for i in range(6):
    name = "/file %d with a long name.txt" % i
    with open(name, "w") as f:
        f.write(data("file%d-" % i, 700 + 900 * i))
    print("synced", name)
try:
    os.mkdir("/logs")
except OSError:
    pass
with open("/logs/log.txt", "a") as f:
    for i in range(8):
        f.write(data("line%d " % i, 200) + "\n")
        f.flush()
        print("synced-append /logs/log.txt", i)
os.rename("/file 1 with a long name.txt", "/logs/moved.txt")
print("renamed /file 1 with a long name.txt /logs/moved.txt")
os.remove("/file 2 with a long name.txt")
print("removed /file 2 with a long name.txt")
with open("/file 0 with a long name.txt", "w") as f:
    f.write(data("again-", 3000))
print("synced /file 0 with a long name.txt")
print("done")
'''


def expected_contents():
    """What each file holds once its "synced" line has been printed."""
    def data(tag, n):
        return (tag * (n // len(tag) + 1))[:n]
    files = {}
    for i in range(6):
        files["/file %d with a long name.txt" % i] = data("file%d-" % i, 700 + 900 * i)
    log = [data("line%d " % i, 200) + "\n" for i in range(8)]
    return files, log, data("again-", 3000)


def run(cmd, timeout=120, **kw):
    return subprocess.run(cmd, capture_output=True, timeout=timeout, **kw)


def mtools_env():
    env = dict(os.environ)
    env["MTOOLS_SKIP_CHECK"] = "1"
    return env


def mread(img, path):
    with tempfile.NamedTemporaryFile(delete=False) as t:
        local = t.name
    try:
        p = run(["mcopy", "-n", "-i", img, "::" + path, local], env=mtools_env())
        if p.returncode != 0:
            return None
        with open(local, "rb") as f:
            return f.read().decode(errors="replace")
    finally:
        os.unlink(local)


# fsck.fat messages that mean space was lost or a half-made name left behind, with no file's
# data touched; anything else it reports counts as damage.
MINOR = [
    ("unreachable clusters", r"^Reclaimed \d+ unused clusters? \(\d+ bytes\)\."),
    ("FAT copies differ", r"^FATs differ but appear to be intact\."),
    ("orphaned long-name entries", r"^Orphaned long file name part"),
]
NOISE = [r"^fsck\.fat ", r"^Leaving filesystem unchanged", r"^\s+Using first FAT\.",
         r": \d+ files, \d+/\d+ clusters", r"^\s*$", r"^\s+Auto-deleting\."]


def fsck(img):
    """("clean" | "minor" | "damaged", the kinds of minor findings, the report)."""
    p = run(["fsck.fat", "-n", img])
    out = p.stdout.decode(errors="replace") + p.stderr.decode(errors="replace")
    if p.returncode == 0:
        return "clean", set(), out
    kinds = set()
    for line in out.splitlines():
        kind = next((k for k, pat in MINOR if re.search(pat, line)), None)
        if kind:
            kinds.add(kind)
        elif not any(re.search(pat, line) for pat in NOISE):
            return "damaged", kinds, out
    return "minor", kinds, out


def state_at_cut(stdout):
    """The files synced before the cut and what they must hold. The log is checked as a prefix:
    a line written after the last "synced-append" may or may not have reached the volume."""
    files, log, again = expected_contents()
    synced = {}
    rewriting = False
    # Only whole lines count: the cut may fall in the middle of printing one.
    for line in stdout.replace("\r", "").split("\n")[:-1]:
        if line.startswith("synced-append "):
            synced["/logs/log.txt"] = "".join(log[:int(line.split()[-1]) + 1])
        elif line.startswith("synced "):
            name = line[len("synced "):]
            if name in files:
                synced[name] = again if rewriting else files[name]
        elif line.startswith("renamed "):
            synced["/logs/moved.txt"] = synced.pop("/file 1 with a long name.txt")
        elif line.startswith("removed "):
            synced.pop("/file 2 with a long name.txt", None)
            # Next, file 0 is rewritten: until that is reported, it may hold anything.
            synced.pop("/file 0 with a long name.txt", None)
            rewriting = True
    return synced


def content_ok(name, got, want):
    if got is None:
        return False
    if name == "/logs/log.txt":
        full = "".join(expected_contents()[1])
        return got.startswith(want) and full.startswith(got)
    return got == want


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cuts", type=int, default=150)
    ap.add_argument("--build", default="build")
    ap.add_argument("--focus", type=int, default=12,
                    help="write sequences to place cuts inside (found by bisection)")
    ap.add_argument("--keep", help="keep the images of damaged cuts in this directory")
    args = ap.parse_args()
    sim = os.path.join(args.build, "kestrel-sim")
    elf = os.path.join(args.build, "kestrel.elf")
    for tool in ["fsck.fat", "mcopy", "mdir"]:
        if not shutil.which(tool):
            sys.exit("power_cut.py: %s is missing (tools/setup-deps.sh installs dosfstools and mtools)" % tool)

    tmp = tempfile.mkdtemp(prefix="kestrel-power-")
    base = os.path.join(tmp, "base.img")
    # A fresh board formats its flash; then the program goes on as code.py.
    p = run([sim, "--clock", "virtual", "--flash", base, elf], stdin=subprocess.DEVNULL)
    if run(["mdir", "-i", base, "::"], env=mtools_env()).returncode != 0:
        sys.exit("power_cut.py: the board did not format its flash (no filesystem in this build?)\n"
                 + p.stdout.decode(errors="replace"))
    empty = os.path.join(tmp, "empty.img")
    shutil.copy(base, empty)  # with the fresh volume's empty code.py
    code = os.path.join(tmp, "code.py")
    with open(code, "w") as f:
        f.write(PROGRAM)
    if run(["mcopy", "-o", "-i", base, code, "::/code.py"], env=mtools_env()).returncode != 0:
        sys.exit("power_cut.py: cannot copy code.py onto the image")

    # The whole run, counted: the program's part is where the cuts go.
    full = os.path.join(tmp, "full.img")
    shutil.copy(base, full)
    p = run([sim, "--clock", "virtual", "--count", "--flash", full, elf], stdin=subprocess.DEVNULL)
    out = p.stdout.decode(errors="replace")
    total = int(re.search(r"instructions: (\d+)", p.stderr.decode()).group(1))
    if "done" not in out:
        sys.exit("power_cut.py: the program did not finish uncut:\n" + out)
    ok_full = fsck(full)[0]
    # Boot alone (an empty program) marks where the program starts.
    p = run([sim, "--clock", "virtual", "--count", "--flash", empty, elf], stdin=subprocess.DEVNULL)
    boot = int(re.search(r"instructions: (\d+)", p.stderr.decode()).group(1))
    print("uncut run: %d instructions (boot and prompt %d), fsck.fat: %s" % (total, boot, ok_full))

    counts = {"clean": 0, "minor": 0, "in-flight": 0, "damaged": 0}
    minor_kinds = {k: 0 for k, _ in MINOR}
    lost_files = []
    board_faults = []
    worse_after_rerun = []
    progress = {"before the first sync": 0, "while writing": 0, "after done": 0}
    img = os.path.join(tmp, "cut.img")

    def cut_image(n):
        shutil.copy(base, img)
        p = run([sim, "--clock", "virtual", "--stop-after", str(n), "--flash", img, elf],
                stdin=subprocess.DEVNULL)
        with open(img, "rb") as f:
            digest = hashlib.sha1(f.read()).hexdigest()
        return p.stdout.decode(errors="replace"), digest

    def check_cut(n):
        out, digest = cut_image(n)
        progress["after done" if "done" in out else
                 "while writing" if "synced" in out else "before the first sync"] += 1
        verdict, kinds, report = fsck(img)
        synced = state_at_cut(out)
        if verdict == "damaged":
            # The files fsck.fat names: when none of them had been reported synced, the damage
            # is confined to the file the cut caught being written.
            named = {line.strip() for line in report.splitlines() if line.startswith("/")}
            if named and not named & set(synced):
                verdict = "in-flight"
        counts[verdict] += 1
        for k in kinds:
            minor_kinds[k] += 1
        if verdict in ("damaged", "in-flight"):
            print("cut at %d: fsck.fat reports damage (%s):\n%s" % (n, verdict, report))
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                shutil.copy(img, os.path.join(args.keep, "cut-%d.img" % n))
        for name, want in synced.items():
            got = mread(img, name)
            if not content_ok(name, got, want):
                lost_files.append((n, name, None if got is None else len(got), len(want)))
        # The board boots on what the cut left and runs the program again to its end.
        p = run([sim, "--clock", "virtual", "--flash", img, elf], stdin=subprocess.DEVNULL)
        if p.returncode != 0 or b"done" not in p.stdout:
            board_faults.append((n, p.returncode, p.stderr.decode(errors="replace")[-300:]))
        if fsck(img)[0] == "damaged" and verdict in ("clean", "minor"):
            worse_after_rerun.append(n)
        return digest

    # Evenly spread cuts first; they mostly land between writes, where the interpreter spends
    # its time.
    start, span = boot // 2, total - boot // 2
    points = [start + span * (k + 1) // (args.cuts + 1) for k in range(args.cuts)]
    digests = [check_cut(n) for n in points]
    # Then cuts inside the writes: between two even cuts whose images differ, find by bisection
    # the first instruction whose cut changes the image, and cut at offsets from it that fall
    # inside the sector writes, FAT updates and directory updates that follow.
    targeted = 0
    changes = [(points[i], points[i + 1], digests[i]) for i in range(len(points) - 1)
               if digests[i] != digests[i + 1]][:args.focus]
    for lo, hi, d_lo in changes:
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if cut_image(mid)[1] == d_lo:
                lo = mid
            else:
                hi = mid
        for off in [0, 1, 37, 150, 400, 1000, 2500, 6000, 15000, 40000]:
            check_cut(hi + off)
            targeted += 1

    print("%d even cuts between instruction %d and %d, %d cuts placed inside writes:"
          % (args.cuts, start, total, targeted))
    print("  where the program was: " + ", ".join("%s %d" % kv for kv in progress.items()))
    print("  fsck.fat -n clean:                      %d" % counts["clean"])
    print("  minor findings only (no file data hurt): %d" % counts["minor"])
    for k, n in minor_kinds.items():
        print("    %-38s %d" % (k + ":", n))
    print("  damage to the file being written only:  %d" % counts["in-flight"])
    print("  damage to other files or the volume:    %d" % counts["damaged"])
    print("  synced files lost or damaged:           %d" % len(lost_files))
    for n, name, got, want in lost_files[:10]:
        print("    cut at %d: %s has %s bytes, expected %d" % (n, name, got, want))
    print("  reboots that failed or faulted:         %d" % len(board_faults))
    for n, rc, err in board_faults[:5]:
        print("    cut at %d: status %d %s" % (n, rc, err))
    print("  volumes made worse by the reboot:       %d" % len(worse_after_rerun))
    shutil.rmtree(tmp)
    return 1 if lost_files or board_faults or worse_after_rerun else 0


if __name__ == "__main__":
    sys.exit(main())
