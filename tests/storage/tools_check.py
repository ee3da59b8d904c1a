#!/usr/bin/env python3
"""Cross-checks of the board's FAT volume against independent tools (dosfstools, mtools).

Each scenario prepares a flash image (erased, garbage, or made by mkfs.fat and filled by mcopy),
boots the board over it (--flash), lets a program on the board read or change it, and checks
the image afterwards with fsck.fat -n and with mdir/mtype, byte for byte.

Usage: tools_check.py --native NATIVE | --board SIM FIRMWARE.elf [SCENARIO ...]
"""
import os
import random
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "console"))
import koclient  # noqa: E402
import run as console  # noqa: E402

FLASH_SIZE = 512 * 1024
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="0", TZ="UTC")


class Failure(Exception):
    pass


def tool(*args, check=True):
    proc = subprocess.run(list(args), capture_output=True, env=ENV, timeout=60)
    if check and proc.returncode != 0:
        raise Failure("%s failed (%d): %s%s" % (" ".join(args), proc.returncode,
                                                 proc.stdout.decode(errors="replace"),
                                                 proc.stderr.decode(errors="replace")))
    return proc


def fsck_clean(img):
    proc = tool("fsck.fat", "-n", img, check=False)
    if proc.returncode != 0:
        raise Failure("fsck.fat -n finds the volume unclean:\n" + proc.stdout.decode(errors="replace")
                      + proc.stderr.decode(errors="replace"))


def mtype(img, path):
    return tool("mtype", "-i", img, "::" + path).stdout


def mdir_names(img, path="/"):
    """The long names (or 8.3 names) in a directory, as mdir -b lists them."""
    out = tool("mdir", "-b", "-i", img, "::" + path).stdout.decode()
    prefix = "::" + path.rstrip("/") + "/"
    return sorted(line[len(prefix):].rstrip("/") for line in out.splitlines() if line)


def mcopy(img, data, path, mtime=None):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
    try:
        if mtime is not None:
            os.utime(f.name, (mtime, mtime))
        tool("mcopy", "-o", "-m", "-i", img, f.name, "::" + path)
    finally:
        os.unlink(f.name)


def mmd(img, path):
    tool("mmd", "-i", img, "::" + path)


def mkfs(img, *extra):
    if os.path.exists(img):
        os.unlink(img)
    tool("mkfs.fat", "-C", *extra, img, str(FLASH_SIZE // 1024))


def expect(cond, what):
    if not cond:
        raise Failure(what)


class Target:
    def __init__(self, argv):
        if argv[0] == "--native":
            self.cmd, self.rest = [argv[1]], argv[2:]
            self.open = lambda img: koclient.Board.native(argv[1], 60, img)
        elif argv[0] == "--board":
            self.cmd, self.rest = [argv[1], None, argv[2]], argv[3:]
            self.open = lambda img: koclient.Board.sim(argv[1], argv[2], 60, img)
        else:
            raise SystemExit(__doc__)

    def boot(self, img, console_input=b"\r"):
        """Boots once over `img`, with `console_input`; returns the console output."""
        cmd = [c for c in self.cmd]
        if len(cmd) == 3:
            cmd = [cmd[0], "--clock", "virtual", "--flash", img, cmd[2]]
        else:
            cmd = cmd + ["--clock", "virtual", "--flash", img]
        status, out, err, _ = console.boot(cmd, console_input, timeout=60)
        expect(status == 0, "the board ended with status %d: %s" % (status, err))
        return out

    def run(self, img, program):
        """Runs `program` at the raw prompt over `img`; returns its output; raises on an error."""
        with self.open(img) as b:
            out, err = b.run(program)
        expect(err == b"", "the board reported:\n" + err.decode(errors="replace"))
        return out.replace(b"\r\n", b"\n")


# ---- scenarios -------------------------------------------------------------------------------

def fresh_board_formats(t, img):
    """An erased flash becomes KESTRELFS with an empty code.py, /lib and the start-up report."""
    with open(img, "wb") as f:
        f.write(b"\xff" * FLASH_SIZE)
    out = t.boot(img)
    expect(b"code.py output:" in out, "the empty code.py did not run")
    fsck_clean(img)
    label = tool("mlabel", "-s", "-i", img, "::").stdout.decode()
    expect("KESTRELFS" in label, "label: %r" % label)
    expect(mdir_names(img) == ["boot_out.txt", "code.py", "lib"], mdir_names(img))
    expect(mtype(img, "/code.py") == b"", "code.py is not empty")
    expect(mdir_names(img, "/lib") == [], "lib is not empty")
    report = mtype(img, "/boot_out.txt").split(b"\r\n")
    expect(len(report) == 4 and report[0].startswith(b"Norvane Kestrel ") and
           report[1] == b"Board ID:renode_cortex_m0plus" and report[2] == b"UID:AF" and
           report[3] == b"", "report: %r" % report)
    # The geometry the board chose, as an independent reader sees it.
    info = tool("minfo", "-i", img, "::").stdout.decode()
    expect("cluster size: 1 sectors" in info, info)


def garbage_image_is_reformatted(t, img):
    """A flash holding noise is formatted afresh rather than mounted or crashed on."""
    rnd = random.Random(14)
    with open(img, "wb") as f:
        f.write(bytes(rnd.getrandbits(8) for _ in range(FLASH_SIZE)))
    t.boot(img)
    fsck_clean(img)
    expect(mdir_names(img) == ["boot_out.txt", "code.py", "lib"], mdir_names(img))


def tool_made_volume_reads_back(t, img):
    """mkfs.fat and mcopy fill a volume (long names, subdirectories, a file over many clusters);
    the board lists and reads every file exactly."""
    mkfs(img)
    rnd = random.Random(7)
    files = {
        "/A rather long file name.txt": b"long name\n",
        "/MixedCase.Py": b"print('mixed')\n",
        "/sub dir/deeper/inner file.bin": bytes(rnd.getrandbits(8) for _ in range(3000)),
        "/big.bin": bytes(rnd.getrandbits(8) for _ in range(150 * 1024)),
        "/lib/helper.py": b"def f():\n    return 'helper'\n",
        "/empty": b"",
    }
    for d in ("/sub dir", "/sub dir/deeper", "/lib"):
        mmd(img, d)
    for path, data in files.items():
        mcopy(img, data, path)
    fsck_clean(img)
    with t.open(img) as b:
        expect(sorted(n for n, _, _ in b.list_dir("/")) ==
               sorted(["A rather long file name.txt", "MixedCase.Py", "sub dir", "big.bin", "lib",
                       "empty", "boot_out.txt"]), b.list_dir("/"))
        for path, data in files.items():
            got = b.get_file(path)
            expect(got == data, "%s read back as %d bytes, not %d" % (path, len(got), len(data)))
        out, err = b.run("import helper\nprint(helper.f())\n")
        expect(out == b"helper\r\n" and err == b"", (out, err))
    fsck_clean(img)


BOARD_CHANGES = r"""
import os
def put(name, data):
    with open(name, "wb") as f:
        f.write(data)
put("/written by the board.txt", b"board text\n" * 50)
put("/data.bin", bytes(range(256)) * 40)
os.mkdir("/made dir")
put("/made dir/nested name.py", b"x = 1\n")
put("/to rename.txt", b"renamed\n")
put("/\u00dcn\u00efc\u00f6d\u00e9 \u20ac.txt", b"unicode name\n")
os.rename("/to rename.txt", "/made dir/Renamed Here.TXT")
put("/doomed.txt", b"gone\n" * 400)
os.remove("/doomed.txt")
os.remove("/old.txt")
os.rename("/keep.txt", "/kept.txt")
with open("/append.txt", "ab") as f:
    f.write(b" and more")
print(sorted(os.listdir("/")))
"""


def board_changes_read_by_tools(t, img):
    """The board writes, renames and deletes; fsck finds the volume clean and mtools reads what
    the board wrote, byte for byte, under the long names it gave."""
    mkfs(img)
    mcopy(img, b"old\n" * 1000, "/old.txt")
    mcopy(img, b"keep me\n", "/keep.txt")
    mcopy(img, b"start", "/append.txt")
    t.run(img, BOARD_CHANGES)
    fsck_clean(img)
    expect(mdir_names(img) == sorted(["written by the board.txt", "data.bin", "made dir",
                                      "kept.txt", "append.txt", "boot_out.txt",
                                      "\u00dcn\u00efc\u00f6d\u00e9 \u20ac.txt"]),
           mdir_names(img))
    expect(mtype(img, "/\u00dcn\u00efc\u00f6d\u00e9 \u20ac.txt") == b"unicode name\n",
           "file with a non-ASCII name")
    expect(mdir_names(img, "/made dir") == ["Renamed Here.TXT", "nested name.py"],
           mdir_names(img, "/made dir"))
    expect(mtype(img, "/written by the board.txt") == b"board text\n" * 50, "written file")
    expect(mtype(img, "/data.bin") == bytes(range(256)) * 40, "binary file")
    expect(mtype(img, "/made dir/Renamed Here.TXT") == b"renamed\n", "renamed file")
    expect(mtype(img, "/kept.txt") == b"keep me\n", "file renamed in place")
    expect(mtype(img, "/append.txt") == b"start and more", "appended file")


def board_volume_takes_tool_writes(t, img):
    """A volume the board formatted takes files from mcopy, which the board then runs."""
    with open(img, "wb") as f:
        f.write(b"\xff" * FLASH_SIZE)
    t.boot(img)
    mcopy(img, b"print('from mcopy', 6 * 7)\n", "/code.py")
    mcopy(img, b"WHO = 'lib module'\n", "/lib/who.py")
    mcopy(img, b"import who\nprint(who.WHO)\n", "/code.txt")
    out = t.boot(img)
    # code.txt comes before code.py in the list of main programs.
    expect(b"code.txt output:\r\n" in out and b"lib module\r\n" in out and b"from mcopy" not in out,
           console.show(out))
    fsck_clean(img)


def boot_py_report(t, img):
    """boot.py's output lands in /boot_out.txt after the banner; a second boot with the same
    output leaves the file as it was; output past 512 bytes is cut with a marker."""
    mkfs(img)
    mcopy(img, b"print('hello from boot.py')\n", "/boot.py")
    mcopy(img, b"print('main program')\n", "/code.py")
    out = t.boot(img)
    expect(b"boot.py output:\r\nhello from boot.py\r\n" in out and b"main program\r\n" in out,
           console.show(out))
    report = mtype(img, "/boot_out.txt")
    lines = report.split(b"\r\n")
    expect(lines[0].startswith(b"Norvane Kestrel ") and lines[1:] ==
           [b"Board ID:renode_cortex_m0plus", b"UID:AF", b"boot.py output:",
            b"hello from boot.py", b""], "report: %r" % report)
    # Mark the entry with a date the board never writes: a rewrite would change it.
    mcopy(img, report, "/boot_out.txt", mtime=1600000000)
    before = tool("mdir", "-i", img, "::/boot_out.txt").stdout
    t.boot(img)
    after = tool("mdir", "-i", img, "::/boot_out.txt").stdout
    expect(before == after, "an unchanged report was written again:\n%s\n%s" % (before, after))
    mcopy(img, b"for i in range(100):\n    print('line', i)\n", "/boot.py")
    t.boot(img)
    report = mtype(img, "/boot_out.txt")
    expect(len(report) == 512 and report.endswith(b"[truncated due to length]\n"),
           "long report: %d bytes, ends %r" % (len(report), report[-40:]))
    fsck_clean(img)


FILL = r"""
import os
chunk = bytes(range(256)) * 16
n = 0
try:
    with open("/filler.bin", "wb") as f:
        while True:
            f.write(chunk)
            n += len(chunk)
except OSError as e:
    print("full", e.args[0])
print(os.stat("/filler.bin")[6] <= n + len(chunk))
print(open("/precious.txt", "rb").read())
os.remove("/filler.bin")
with open("/after.txt", "w") as f:
    f.write("room again")
print(os.statvfs("/")[3] > 900)
"""


def full_volume(t, img):
    """Filling the volume ends in OSError(ENOSPC); other files survive; space comes back."""
    with open(img, "wb") as f:
        f.write(b"\xff" * FLASH_SIZE)
    t.boot(img)
    mcopy(img, b"precious\n", "/precious.txt")
    out = t.run(img, FILL)
    expect(out == b"full 28\nTrue\nb'precious\\n'\nTrue\n", out)
    fsck_clean(img)
    expect(mtype(img, "/precious.txt") == b"precious\n" and
           mtype(img, "/after.txt") == b"room again", "files after the full volume")


def nearly_full_tool_volume(t, img):
    """A volume mcopy filled almost to the end reads back; the board's last write fails cleanly."""
    mkfs(img)
    rnd = random.Random(3)
    blobs = {}
    i = 0
    while True:
        data = bytes(rnd.getrandbits(8) for _ in range(40 * 1024))
        try:
            mcopy(img, data, "/blob%d.bin" % i)
        except Failure:
            break
        blobs["/blob%d.bin" % i] = data
        i += 1
    # mcopy may leave a partial last file when the volume runs out: drop it.
    tool("mdel", "-i", img, "::/blob%d.bin" % i, check=False)
    fsck_clean(img)
    with t.open(img) as b:
        for path, data in blobs.items():
            expect(b.get_file(path) == data, "%s differs" % path)
        out, err = b.run("try:\n    open('/more.bin', 'wb').write(bytes(60000))\n"
                         "except OSError as e:\n    print(e.args[0])\n")
        expect(out == b"28\r\n" and err == b"", (out, err))
    fsck_clean(img)


WALKER = rb"""
import os
def walk(p, depth):
    try:
        names = os.listdir(p)
    except OSError as e:
        print('E', p, e.args[0])
        return
    for n in names:
        q = p.rstrip('/') + '/' + n
        try:
            st = os.stat(q)
            if st[0] & 0x4000:
                if depth < 8:
                    walk(q, depth + 1)
            else:
                with open(q, 'rb') as f:
                    f.seek(st[6] // 2)
                    f.read(100)
                    f.seek(0)
                    f.read()
        except OSError as e:
            print('E', q, e.args[0])
walk('/', 0)
try:
    with open('/new.txt', 'w') as f:
        f.write('x' * 3000)
    os.rename('/new.txt', '/renamed.txt')
    os.remove('/renamed.txt')
except OSError as e:
    print('E write', e.args[0])
print('walked')
"""


def damaged_images_never_crash(t, img):
    """Volumes with bytes changed in their boot sector, FATs and directories boot, run a program
    that lists, reads and writes everything it can, and end normally: errors are OSErrors,
    never a fault or a hang."""
    mkfs(img)
    rnd = random.Random(1414)
    mmd(img, "/lib")
    mmd(img, "/lib/deep")
    for i in range(6):
        mcopy(img, bytes(rnd.getrandbits(8) for _ in range(rnd.randrange(1, 9000))),
              "/lib/deep/file %d.bin" % i)
    mcopy(img, WALKER, "/code.py")
    with open(img, "rb") as f:
        good = f.read()
    # Where this geometry keeps what is in use: the boot sector's fields, the start of both
    # FATs, the first root directory sector, and the first clusters (the two subdirectories).
    used = [(0, 64), (512, 576), (1024, 1088), (1536, 2048), (35 * 512, 35 * 512 + 4096)]
    for k in range(16):
        data = bytearray(good)
        for _ in range(rnd.choice((1, 3, 10))):
            lo, hi = rnd.choice(used)
            data[rnd.randrange(lo, hi)] = rnd.getrandbits(8)
        with open(img, "wb") as f:
            f.write(data)
        out = t.boot(img)  # a fault or hang raises here
        expect(b"Code done running." in out, "image %d did not finish its run:\n%s"
               % (k, console.show(out[-2000:])))


SCENARIOS = [fresh_board_formats, garbage_image_is_reformatted, tool_made_volume_reads_back,
             board_changes_read_by_tools, board_volume_takes_tool_writes, boot_py_report,
             full_volume, nearly_full_tool_volume, damaged_images_never_crash]


def main(argv):
    if not argv:
        print(__doc__)
        return 2
    t = Target(argv)
    chosen = [s for s in SCENARIOS if not t.rest or s.__name__ in t.rest]
    failed = 0
    for scenario in chosen:
        with tempfile.TemporaryDirectory(prefix="tools-check-") as d:
            img = os.path.join(d, "flash.img")
            start = time.monotonic()
            try:
                scenario(t, img)
                print("%s: ok (%.1f s)" % (scenario.__name__, time.monotonic() - start))
            except (Failure, koclient.BoardError, koclient.RemoteError) as e:
                failed += 1
                print("%s: FAILED\n    %s" % (scenario.__name__,
                                               str(e).replace("\n", "\n    ")))
    print("%d passed, %d failed" % (len(chosen) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
