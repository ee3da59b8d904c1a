#!/usr/bin/env python3
"""Console transcript runner: boots the firmware (on the virtual board or the native port), feeds
console input, and compares the console output byte for byte.

Usage:
  run.py --board SIM FIRMWARE.elf CASE...   run each case on the simulator
  run.py --native NATIVE CASE...            run each case on the native port
Before the cases, '--sim-option OPT' passes OPT to the simulator (repeatable, e.g.
'--sim-option --lockstep') and '--slow N' allows each run N times as long.

A case file holds lines of these kinds (everything else, e.g. '#' comments, is ignored):
  > TEXT    console input; the TEXTs of all '>' lines are joined
  >* N TEXT console input: TEXT repeated N times (a long input in one line)
  < TEXT    expected console output; the TEXTs of all '<' lines are joined
  ! ARGS    extra arguments for the program (shell-style words), e.g. '! --timeout 5'
TEXT uses Python escapes (\\r \\n \\x04 \\033 \\\\); a trailing space is kept. In expected output
'{TAG}' stands for the build's version tag and '{DATE}' for its build date, '{NUM}' matches any
decimal number and '{ANY}' any bytes (for figures and lengths that differ between the targets). The
whole input is ready before the firmware starts (it is a file on stdin), so runs repeat exactly; the
virtual clock is always used.

Other tests can import this module and call run_case(text, command) or boot(command, input).
"""
import codecs
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def version_tag():
    """The version tag the build embeds (see cmake/version.cmake)."""
    try:
        out = subprocess.run(["git", "-C", ROOT, "describe", "--tags", "--always"],
                             capture_output=True, text=True, timeout=10)
        tag = out.stdout.strip()
        return tag if out.returncode == 0 and tag else "unknown"
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def build_date():
    """The build date the image embeds: SOURCE_DATE_EPOCH when set, else the commit date."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        return time.strftime("%Y-%m-%d", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])))
    try:
        out = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%cd", "--date=format:%Y-%m-%d"],
                             capture_output=True, text=True, timeout=10)
        date = out.stdout.strip()
        return date if out.returncode == 0 and date else "unknown"
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def unescape(text):
    return codecs.escape_decode(text.encode("utf-8"))[0]


def parse_case(text):
    inp, exp, args = b"", b"", []
    for line in text.split("\n"):
        if line.startswith("> ") or line == ">":
            inp += unescape(line[2:])
        elif line.startswith(">* "):
            count, _, text = line[3:].partition(" ")
            inp += unescape(text) * int(count)
        elif line.startswith("< ") or line == "<":
            exp += unescape(line[2:])
        elif line.startswith("! "):
            args += shlex.split(line[2:])
    return inp, exp, args


def boot(command, console_input, timeout=20):
    timeout *= SLOW
    """Runs `command` with `console_input` on stdin; returns (status, output, stderr, seconds)."""
    with tempfile.TemporaryFile() as stdin:
        stdin.write(console_input)
        stdin.seek(0)
        start = time.monotonic()
        proc = subprocess.run(command, stdin=stdin, capture_output=True, timeout=timeout)
        return proc.returncode, proc.stdout, proc.stderr, time.monotonic() - start


def show(data):
    """Readable form of console bytes, one output line per line."""
    text = repr(data)[2:-1]
    return text.replace("\\n", "\\n\n")


def run_case(case_text, command, name="case"):
    inp, exp, args = parse_case(case_text)
    exp = exp.replace(b"{TAG}", version_tag().encode())
    exp = exp.replace(b"{DATE}", build_date().encode())
    with tempfile.TemporaryDirectory() as tmp:
        cmd = list(command) + args
        cmd = [c.replace("{TMP}", tmp) for c in cmd]
        status, out, err, secs = boot(cmd, inp)
    problems = []
    if status != 0:
        problems.append("exit status %d\n%s" % (status, err.decode(errors="replace")))
    if b"{NUM}" in exp or b"{ANY}" in exp:
        wild = {b"{NUM}": b"[0-9]+", b"{ANY}": b".*?"}
        pattern = b"".join(wild.get(part) or re.escape(part)
                           for part in re.split(rb"(\{NUM\}|\{ANY\})", exp))
        if re.fullmatch(pattern, out, re.DOTALL):
            exp = out
    if out != exp:
        common = 0
        while common < min(len(out), len(exp)) and out[common] == exp[common]:
            common += 1
        problems.append("output differs at byte %d\n--- expected\n%s\n--- got\n%s" %
                        (common, show(exp), show(out)))
    verdict = "ok" if not problems else "FAILED"
    print("%s: %s (%.2f s)" % (name, verdict, secs))
    for p in problems:
        print(p)
    return not problems


SLOW = 1


def main(argv):
    global SLOW
    if len(argv) >= 3 and argv[0] == "--board":
        tail = argv[3:]
        options = []
        while len(tail) >= 2 and tail[0] in ("--sim-option", "--slow"):
            if tail[0] == "--slow":
                SLOW = int(tail[1])
            else:
                options.append(tail[1])
            tail = tail[2:]
        command = [argv[1], "--clock", "virtual", "--timeout", str(10 * SLOW), "--flash",
                   "{TMP}/flash.img"] + options
        firmware = argv[2]
        make = lambda: command + [firmware]
    elif len(argv) >= 2 and argv[0] == "--native":
        command = [argv[1], "--clock", "virtual", "--timeout", "10", "--flash", "{TMP}/flash.img"]
        tail = argv[2:]
        make = lambda: command
    else:
        print(__doc__)
        return 2
    passed = failed = 0
    for path in tail:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if run_case(text, make(), os.path.basename(path)):
            passed += 1
        else:
            failed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
