// The FAT engine against itself and against independent tools: what it formats and writes,
// fsck.fat -n finds clean and mtools reads back byte for byte; what mkfs.fat and mcopy make, it
// lists and reads; names, errors, fast seek, the current directory, a full volume, damaged
// images, and cuts after any number of sector writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/unit/fat_disk.h"

namespace {

// A disk and the engine's state for it. fs.drv points at this object's own disk, so a copied
// volume would still work on the original's image; tests that need the same content copy
// disk.image instead. After construction nothing is mounted: call format(), or put an image in
// place and call f_mount.
struct volume {
    test_disk disk;
    FATFS fs;
    explicit volume(size_t blocks = 1024, bool mbr = true) {
        disk.image.assign(blocks * 512, 0xFF); // erased flash
        disk.mbr = mbr;
        // The engine state is a plain struct, so it is cleared before drv and part are set; its
        // members would otherwise start with indeterminate values.
        memset(&fs, 0, sizeof fs);
        fs.drv = &disk;
        // Partition 1 is the one entry that test_disk_mbr fills in. Without the generated table
        // the image itself starts at sector 0, and part stays 0.
        fs.part = mbr ? 1 : 0;
    }
    FRESULT format(DWORD au = 0) {
        BYTE work[512];
        // FM_SFD puts the volume at sector 0 with no partition table, which is what a disk with
        // mbr false needs. An au of 0 leaves the cluster size to the engine, and the work buffer
        // must hold at least one 512-byte sector.
        FRESULT res = f_mkfs(&fs, FM_FAT | (disk.mbr ? 0 : FM_SFD), au, work, sizeof work);
        // Mounting follows only a successful format, so FR_OK from here means that the volume is
        // ready for file calls.
        return res == FR_OK ? f_mount(&fs) : res;
    }
};

// Repeatable filler bytes from a linear congruential generator whose unsigned arithmetic wraps by
// definition. The same seed gives the same bytes on each call, and a shorter string is a prefix of
// a longer one with that seed, so files that must differ need different seeds.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        s[i] = (char)(x >> 16);
    }
    return s;
}

// Writes the whole string in chunks of changing size, then closes the file. The default mode
// replaces existing content; apply() passes FA_OPEN_APPEND to add to it.
FRESULT write_file(FATFS *fs, const std::string &path, const std::string &data,
                   BYTE mode = FA_WRITE | FA_CREATE_ALWAYS) {
    FIL f;
    FRESULT res = f_open(fs, &f, path.c_str(), mode);
    if (res != FR_OK) return res;
    // Odd chunk sizes cross sector and cluster ends in every way.
    size_t pos = 0, chunk = 1;
    while (pos < data.size() && res == FR_OK) {
        UINT n = (UINT)std::min(chunk, data.size() - pos), bw = 0;
        res = f_write(&f, data.data() + pos, n, &bw);
        // A full volume makes f_write return FR_OK with a short count, so the short count is
        // turned into an error here. Otherwise the loop would go on and leave a hole in the
        // expected data.
        if (res == FR_OK && bw != n) res = FR_DENIED;
        pos += n;
        // Chunks stay between 1 and 1500 bytes and run 1, 4, 13, 40, 121, 364, 1093, 280, 841,
        // 1024 and so on, some shorter than a sector and some longer.
        chunk = chunk * 3 % 1500 + 1;
    }
    // The file is closed even after a failed write, and the first error wins. The result of the
    // close counts too, because closing flushes cached data and the directory entry.
    FRESULT cres = f_close(&f);
    return res != FR_OK ? res : cres;
}

// Reads a file to its end into *out. If the open fails, *out keeps its old content; if a read
// fails, it holds the bytes that came before the failure.
FRESULT read_file(FATFS *fs, const std::string &path, std::string *out) {
    FIL f;
    FRESULT res = f_open(fs, &f, path.c_str(), FA_READ);
    if (res != FR_OK) return res;
    out->clear();
    // 777 is no multiple of the sector size, so reads begin inside sectors: the second one starts
    // at byte 777, which is 265 bytes into the file's second sector.
    char buf[777];
    for (;;) {
        UINT br = 0;
        res = f_read(&f, buf, sizeof buf, &br);
        if (res != FR_OK || br == 0) break;
        out->append(buf, br);
    }
    f_close(&f);
    return res;
}

// Every file and directory below `dir`, as "/a/b" (directories with a trailing "/").
FRESULT walk(FATFS *fs, const std::string &dir, std::set<std::string> *out, int depth = 0) {
    // On a damaged volume a directory can contain itself, and the recursion would then never end.
    // More than 20 levels below the start gives FR_INT_ERR.
    if (depth > 20) return FR_INT_ERR;
    DIR d;
    FRESULT res = f_opendir(fs, &d, dir.empty() ? "/" : dir.c_str());
    if (res != FR_OK) return res;
    // Subdirectories are gathered first and visited after f_closedir, so one directory at a time
    // is open however deep the tree is.
    std::vector<std::string> subdirs;
    // The count bounds a directory whose listing never reaches its end. Hitting the bound is no
    // error: res is still FR_OK and the names found so far are kept.
    for (int n = 0; n < 70000; n++) {
        FILINFO fno;
        res = f_readdir(&d, &fno);
        // The engine marks the end of a directory with FR_OK and an empty name.
        if (res != FR_OK || fno.fname[0] == 0) break;
        std::string p = dir + "/" + fno.fname;
        if (fno.fattrib & AM_DIR) {
            out->insert(p + "/");
            subdirs.push_back(p);
        } else {
            out->insert(p);
        }
    }
    f_closedir(&d);
    for (auto &s : subdirs) {
        if (res != FR_OK) break;
        res = walk(fs, s, out, depth + 1);
    }
    return res;
}

// ---- the real tools --------------------------------------------------------------------------

bool have_tools() {
    // -1 means not looked up yet. The shell runs once per process, and later calls return the
    // stored 0 or 1, so the message about missing tools is printed at most once.
    static int have = -1;
    if (have < 0) {
        have = system("command -v fsck.fat >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1 "
                      "&& command -v mkfs.fat >/dev/null 2>&1") == 0;
        if (!have) fprintf(stderr, "dosfstools or mtools missing: cross-checks skipped\n");
    }
    return have;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body; in a
// helper it would leave the helper and the test would go on.
#define NEED_TOOLS()                                                                               \
    if (!have_tools()) GTEST_SKIP() << "dosfstools/mtools not installed (tools/setup-deps.sh)"

// The first call makes a fresh directory, with mkdtemp filling in the X characters in place, and
// later calls return the same path. Fixed names inside it, such as check.img and out.bin, are
// overwritten by the next use.
std::string work_dir() {
    static std::string dir;
    if (dir.empty()) {
        char tmpl[] = "/tmp/kestrel-fat-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    return dir;
}

// Runs a shell command and collects its standard output and error together in *out. The result is
// the exit status, or -1 if the command could not be started or ended by a signal.
int run(const std::string &cmd, std::string *out) {
    // Assignments in front of a command apply to that command alone, so cmd must be one simple
    // command: a second one after && would run without these mtools settings.
    std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_LOWER_CASE=0 " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Single quotes make the shell take spaces and other special characters literally. The string
// itself must hold no single quote, because nothing here escapes one.
std::string q(const std::string &s) {
    return "'" + s + "'";
}

// fsck.fat -n on the image: "" when clean, else its report.
std::string fsck(const std::string &img) {
    std::string out;
    int rc = run("fsck.fat -n " + q(img), &out);
    // A failure without output still gives a non-empty string, so comparing the result with ""
    // cannot pass by accident.
    return rc == 0 ? "" : out.empty() ? "fsck.fat failed" : out;
}

// Lists the whole image with mdir, recursive (-/) and as bare paths (-b). A line such as "::/lib/"
// becomes "/lib/", the same form that walk() and model::names() use, so the three sets compare
// directly.
std::set<std::string> mtools_listing(const std::string &img) {
    std::string out;
    run("mdir -i " + q(img) + " -/ -b ::", &out);
    std::set<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        // The last line may lack a newline; taking the end of the text as its end keeps it in the
        // result and lets the loop finish.
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(pos, nl - pos);
        // Messages from the tool are mixed into the output, so lines that do not start with the
        // "::" drive prefix are dropped.
        if (line.rfind("::", 0) == 0) names.insert(line.substr(2));
        pos = nl + 1;
    }
    return names;
}

std::string mtools_read(const std::string &img, const std::string &path) {
    std::string local = work_dir() + "/out.bin";
    // A file left by an earlier call is removed first, so its content can never be taken for the
    // result of this one.
    unlink(local.c_str());
    std::string out;
    if (run("mcopy -n -i " + q(img) + " " + q("::" + path) + " " + q(local), &out) != 0) {
        // The marker text differs from the contents the tests write, so a failed copy shows up as
        // a mismatch in the caller's comparison.
        return "<mcopy failed: " + out + ">";
    }
    // test_disk serves here just as a reader of a whole host file; nothing treats the bytes as a
    // volume.
    test_disk d;
    d.load(local);
    return std::string(d.image.begin(), d.image.end());
}

// Copies data into the image through a temporary host file. ASSERT_EQ needs a void function and
// leaves only this one, so callers look at HasFatalFailure() afterwards to stop their own loops.
void mtools_write(const std::string &img, const std::string &path, const std::string &data) {
    std::string local = work_dir() + "/in.bin";
    FILE *f = fopen(local.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    std::string out;
    ASSERT_EQ(run("mcopy -i " + q(img) + " " + q(local) + " " + q("::" + path), &out), 0) << out;
}

// What a volume should hold: files with contents, and directories.
struct model {
    std::map<std::string, std::string> files;
    std::set<std::string> dirs; // with trailing "/"
    std::set<std::string> names() const {
        std::set<std::string> all(dirs);
        for (auto &f : files)
            all.insert(f.first);
        return all;
    }
};

// The image agrees with the model by our engine, by fsck.fat and by mtools.
void check_volume(volume &v, const model &m, const std::string &what) {
    // The engine's view comes from v.fs, while the tools see a saved copy of v.disk.image. Files
    // must therefore be closed or synced before the call, or the saved image may lack data that
    // the engine still buffers. A failed ASSERT ends this function but not the calling test.
    SCOPED_TRACE(what);
    std::set<std::string> ours;
    ASSERT_EQ(walk(&v.fs, "", &ours), FR_OK);
    EXPECT_EQ(ours, m.names());
    for (auto &f : m.files) {
        std::string got;
        ASSERT_EQ(read_file(&v.fs, f.first, &got), FR_OK) << f.first;
        EXPECT_TRUE(got == f.second) << f.first << ": " << got.size() << " bytes";
    }
    if (!have_tools()) return;
    // The image stays in the work directory after the call, and the label test reads this very
    // file again with mdir.
    std::string img = work_dir() + "/check.img";
    ASSERT_TRUE(v.disk.save(img));
    EXPECT_EQ(fsck(img), "");
    EXPECT_EQ(mtools_listing(img), m.names());
    for (auto &f : m.files) {
        EXPECT_TRUE(mtools_read(img, f.first) == f.second) << "mtools read of " << f.first;
    }
}

// ---- formatting ------------------------------------------------------------------------------

TEST(FatFormat, BoardPartitionGetsOneSectorClustersAndALabel) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    EXPECT_EQ(v.fs.fs_type, FS_FAT12);
    EXPECT_EQ(v.fs.csize, 1);
    EXPECT_EQ(v.fs.volbase, 1u); // the partition starts after the partition table
    DWORD free_clusters = 0;
    ASSERT_EQ(f_getfree(&v.fs, &free_clusters), FR_OK);
    // Cluster numbers begin at 2, so n_fatent counts two entries that stand for no cluster. On a
    // new volume the rest must all be free, since the FAT12 root directory lies outside the
    // clusters.
    EXPECT_EQ(free_clusters, v.fs.n_fatent - 2);
    EXPECT_GT(free_clusters, 950u);

    ASSERT_EQ(f_setlabel(&v.fs, "KESTRELFS"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/code.py", ""), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/lib"), FR_OK);
    // A FAT label has at most 11 characters, plus the terminator.
    TCHAR label[12];
    DWORD vsn = 0;
    ASSERT_EQ(f_getlabel(&v.fs, label, &vsn), FR_OK);
    EXPECT_STREQ(label, "KESTRELFS");
    // This is the value that make_volid() in fat_disk.h returns, so it shows that the formatter
    // took the serial number from there.
    EXPECT_EQ(vsn, 0x12345678u);

    // A remount sees the same.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(f_getlabel(&v.fs, label, nullptr), FR_OK);
    EXPECT_STREQ(label, "KESTRELFS");
    model m;
    m.files["/code.py"] = "";
    m.dirs.insert("/lib/");
    check_volume(v, m, "fresh board volume");
    if (have_tools()) {
        std::string out;
        // check.img is the copy that check_volume has just saved, so this has to come after that
        // call. Without -b, mdir prints a header that includes the volume label.
        run("mdir -i " + q(work_dir() + "/check.img") + " ::", &out);
        EXPECT_NE(out.find("KESTRELFS"), std::string::npos) << out;
    }
}

TEST(FatFormat, GeometriesTheToolsAccept) {
    struct {
        size_t blocks;
        DWORD au;
        bool mbr;
        // The FAT type follows from the number of clusters. 1024 blocks can never exceed what
        // 12-bit entries number, whereas 16384 blocks in one-sector clusters go past 4096 and need
        // FAT16.
        BYTE type;
    } cases[] = {
        {1024, 0, true, FS_FAT12},    // the board
        {1024, 0, false, FS_FAT12},   // no partition table
        {64, 0, true, FS_FAT12},      // tiny
        {1024, 2048, true, FS_FAT12}, // 4-sector clusters
        {16384, 512, true, FS_FAT16}, // 8 MiB of one-sector clusters
        {40000, 0, false, FS_FAT16},  // larger
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocks << " blocks, au " << c.au);
        volume v(c.blocks, c.mbr);
        ASSERT_EQ(v.format(c.au), FR_OK);
        EXPECT_EQ(v.fs.fs_type, c.type);
        if (c.au) {
            // csize is in sectors and au in bytes: an au of 2048 must give csize 4. An au of 0 is
            // left out, as the engine then picks the size itself.
            EXPECT_EQ(v.fs.csize * 512u, c.au);
        }
        model m;
        m.files["/a.txt"] = pattern(3000, 1);
        m.dirs.insert("/d/");
        ASSERT_EQ(write_file(&v.fs, "/a.txt", m.files["/a.txt"]), FR_OK);
        ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
        check_volume(v, m, "formatted");
    }
}

TEST(FatFormat, RefusesWhatItCannotFormat) {
    volume v(1024);
    BYTE work[512];
    EXPECT_EQ(f_mkfs(&v.fs, FM_FAT32, 0, work, sizeof work), FR_MKFS_ABORTED);
    // 1000 is not a power of two, so it is no possible cluster size. The next call is refused
    // because 100 bytes cannot hold one sector.
    EXPECT_EQ(f_mkfs(&v.fs, FM_FAT, 1000, work, sizeof work), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_mkfs(&v.fs, FM_FAT, 0, work, 100), FR_INVALID_PARAMETER);
    v.fs.part = 3; // an empty partition entry
    EXPECT_EQ(f_mkfs(&v.fs, FM_FAT, 0, work, sizeof work), FR_MKFS_ABORTED);
    v.disk.protect = true;
    // Partition 1 is selected again so that write protection is the only thing left that can make
    // the last call fail; with part still 3 it could stop on the empty entry.
    v.fs.part = 1;
    EXPECT_EQ(f_mkfs(&v.fs, FM_FAT, 0, work, sizeof work), FR_WRITE_PROTECTED);
    volume small(4, false);
    EXPECT_EQ(small.format(), FR_MKFS_ABORTED);
}

// ---- our writes, read by the tools -----------------------------------------------------------

struct op {
    // One step of a scenario. a is the path acted on; b is the new path and is used by RENAME
    // alone; size is the number of bytes for WRITE and APPEND, and the new length for TRUNCATE.
    enum { WRITE, APPEND, MKDIR, RENAME, UNLINK, TRUNCATE } kind;
    std::string a, b;
    size_t size;
};

// Does one step on the volume and then the same step on the model, so that check_volume can
// compare the two. The model changes only after the engine call has succeeded. A failed ASSERT
// returns from here alone, so callers check HasFatalFailure() after each step.
void apply(volume &v, model &m, const op &o) {
    SCOPED_TRACE(o.a);
    switch (o.kind) {
        case op::WRITE: {
            // The seed mixes path length and size to vary the data between files: "/code.py" with
            // 120 bytes gives 8 * 7 + 120 = 176.
            std::string data = pattern(o.size, (unsigned)o.a.size() * 7 + (unsigned)o.size);
            ASSERT_EQ(write_file(&v.fs, o.a, data), FR_OK);
            m.files[o.a] = data;
            break;
        }
        case op::APPEND: {
            std::string data = pattern(o.size, 99);
            ASSERT_EQ(write_file(&v.fs, o.a, data, FA_WRITE | FA_OPEN_APPEND), FR_OK);
            m.files[o.a] += data;
            break;
        }
        case op::MKDIR:
            ASSERT_EQ(f_mkdir(&v.fs, o.a.c_str()), FR_OK);
            m.dirs.insert(o.a + "/");
            break;
        case op::RENAME: {
            ASSERT_EQ(f_rename(&v.fs, o.a.c_str(), o.b.c_str()), FR_OK);
            // The model tells files from directories by its key: a path found in files is moved as
            // one entry, and anything else is taken to be a directory.
            if (m.files.count(o.a)) {
                m.files[o.b] = m.files[o.a];
                m.files.erase(o.a);
            } else { // a directory and everything below it
                model n;
                for (auto &f : m.files) {
                    // The slash in the prefix keeps "/d1" from matching "/d10/x". With a = "/d1"
                    // and b = "/d2/sub", the key "/d1/b.txt" becomes "/d2/sub" + "/b.txt". The
                    // directory's own entry "/d1/" ends in a slash, so the loop over dirs moves it
                    // by the same rule.
                    std::string k = f.first.rfind(o.a + "/", 0) == 0
                                        ? o.b + f.first.substr(o.a.size())
                                        : f.first;
                    n.files[k] = f.second;
                }
                for (auto &d : m.dirs) {
                    n.dirs.insert(d.rfind(o.a + "/", 0) == 0 ? o.b + d.substr(o.a.size()) : d);
                }
                m = n;
            }
            break;
        }
        case op::UNLINK:
            ASSERT_EQ(f_unlink(&v.fs, o.a.c_str()), FR_OK);
            // The path is a file or a directory, and the erase that does not apply changes
            // nothing. Nothing below a directory has to be removed, because the engine refuses to
            // unlink one that is not empty.
            m.files.erase(o.a);
            m.dirs.erase(o.a + "/");
            break;
        case op::TRUNCATE: {
            FIL f;
            ASSERT_EQ(f_open(&v.fs, &f, o.a.c_str(), FA_WRITE | FA_READ), FR_OK);
            // f_truncate cuts at the current position. size must not exceed the file's length:
            // seeking further in a writable file makes it grow, and the bytes gained need not be
            // the zeros that resize() puts in the model.
            ASSERT_EQ(f_lseek(&f, (FSIZE_t)o.size), FR_OK);
            ASSERT_EQ(f_truncate(&f), FR_OK);
            ASSERT_EQ(f_close(&f), FR_OK);
            m.files[o.a].resize(o.size);
            break;
        }
    }
}

struct scenario {
    const char *name;
    std::vector<op> ops;
};

// Each scenario starts on a newly formatted volume, and its steps depend on the ones before them.
// In the third, "/d1" can be removed as "/d2/sub" only because one of its files has been moved out
// and the other deleted by then.
std::vector<scenario> write_scenarios() {
    std::vector<scenario> s;
    s.push_back({"short and long names, empty and multi-cluster files",
                 {{op::WRITE, "/code.py", "", 120},
                  {op::WRITE, "/A long file name with spaces.txt", "", 20000},
                  {op::WRITE, "/MixedCase.Py", "", 512},
                  {op::WRITE, "/empty", "", 0},
                  {op::WRITE, "/archive.tar.gz", "", 1025},
                  {op::WRITE, "/.hidden", "", 10}}});
    s.push_back({"nested directories",
                 {{op::MKDIR, "/lib", "", 0},
                  {op::MKDIR, "/lib/sensor_pack", "", 0},
                  {op::MKDIR, "/lib/sensor_pack/deep directory name", "", 0},
                  {op::WRITE, "/lib/sensor_pack/deep directory name/x.py", "", 3333},
                  {op::WRITE, "/lib/sensor_pack/__init__.py", "", 40}}});
    s.push_back({"renames, deletes, overwrites, appends and truncation",
                 {{op::MKDIR, "/d1", "", 0},
                  {op::MKDIR, "/d2", "", 0},
                  {op::WRITE, "/d1/first file.txt", "", 5000},
                  {op::WRITE, "/d1/b.txt", "", 700},
                  {op::WRITE, "/c.txt", "", 9000},
                  {op::RENAME, "/d1/first file.txt", "/d2/moved and renamed.txt", 0},
                  {op::RENAME, "/c.txt", "/C2.TXT", 0},
                  {op::RENAME, "/d1", "/d2/sub", 0},
                  {op::UNLINK, "/d2/sub/b.txt", "", 0},
                  {op::UNLINK, "/d2/sub", "", 0},
                  {op::WRITE, "/C2.TXT", "", 100},
                  {op::APPEND, "/C2.TXT", "", 3000},
                  {op::WRITE, "/t.bin", "", 6000},
                  {op::TRUNCATE, "/t.bin", "", 1500},
                  {op::WRITE, "/z.bin", "", 2000},
                  {op::TRUNCATE, "/z.bin", "", 0}}});
    // Each name in /many is 17 to 19 characters long and takes two long-name entries and one short
    // entry, 96 bytes. 150 of them make 14400 bytes, more than 28 one-sector clusters, so the
    // directory has to be extended many times.
    scenario many{"directories that grow past a cluster", {{op::MKDIR, "/many", "", 0}}};
    for (int i = 0; i < 150; i++) { // most take hashed ~N tails
        many.ops.push_back({op::WRITE, "/many/file number " + std::to_string(i) + ".txt", "", 30});
    }
    // Deleting every third file after all have been created leaves free slots spread over the
    // whole length of the directory, which listings and the tools must step over.
    for (int i = 0; i < 150; i += 3) {
        many.ops.push_back({op::UNLINK, "/many/file number " + std::to_string(i) + ".txt", "", 0});
    }
    for (int i = 0; i < 40; i++) {
        many.ops.push_back({op::WRITE, "/root entry " + std::to_string(i), "", 5});
    }
    s.push_back(many);
    // A file of 50000 bytes takes 98 one-sector clusters, so nine take 882 of the more than 950 on
    // a volume of this size. Removing one from the middle then opens a gap of 98 clusters before
    // the last file is written.
    scenario full{"a nearly full volume", {}};
    for (int i = 0; i < 9; i++) {
        full.ops.push_back({op::WRITE, "/big" + std::to_string(i) + ".bin", "", 50000});
    }
    full.ops.push_back({op::UNLINK, "/big3.bin", "", 0});
    full.ops.push_back({op::WRITE, "/after.bin", "", 40000});
    s.push_back(full);
    return s;
}

TEST(FatCrossCheck, OurWritesReadByTheTools) {
    for (auto &sc : write_scenarios()) {
        SCOPED_TRACE(sc.name);
        volume v;
        ASSERT_EQ(v.format(), FR_OK);
        model m;
        for (auto &o : sc.ops) {
            apply(v, m, o);
            // A failed step leaves the volume and the model out of step, so going on would only
            // report differences that follow from it.
            if (HasFatalFailure()) return;
        }
        check_volume(v, m, sc.name);
        // And after a remount, from a cold window.
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        check_volume(v, m, std::string(sc.name) + ", remounted");
    }
}

// ---- the tools' volumes, read and changed by us ----------------------------------------------

TEST(FatCrossCheck, ToolVolumesReadAndChanged) {
    NEED_TOOLS();
    struct {
        const char *mkfs;
        size_t fill; // bytes of filler files, to bring the volume near full
    } cases[] = {
        {"mkfs.fat -C IMG 512", 0},
        {"mkfs.fat -C IMG 512", 380000},
        {"mkfs.fat -s 1 -C IMG 512", 0},
        {"mkfs.fat -F 16 -s 1 -C IMG 8192", 0},
        {"mkfs.fat -F 12 -s 2 -r 64 -C IMG 2048", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.mkfs);
        std::string img = work_dir() + "/tool.img", out;
        // mkfs.fat -C creates the image file itself and refuses a name that already exists, so the
        // image of the previous case has to go first.
        unlink(img.c_str());
        std::string cmd = c.mkfs;
        // The placeholder is replaced by the quoted path. mkfs.fat counts the size after it in
        // units of 1024 bytes, so 512 makes a volume of 1024 sectors.
        cmd.replace(cmd.find("IMG"), 3, q(img));
        ASSERT_EQ(run(cmd, &out), 0) << out;
        ASSERT_EQ(run("mmd -i " + q(img) + " ::/lib ::/lib/some_package '::/Another Dir'", &out), 0)
            << out;
        model m;
        m.dirs = {"/lib/", "/lib/some_package/", "/Another Dir/"};
        m.files["/code.py"] = "print('hello')\n";
        m.files["/A rather long file name.txt"] = pattern(7000, 3);
        m.files["/lib/some_package/__init__.py"] = pattern(100, 4);
        m.files["/Another Dir/spanning many clusters.bin"] = pattern(70000, 5);
        m.files["/UPPER.TXT"] = "upper";
        m.files["/lower.txt"] = "lower";
        // A fill of 380000 gives six files of 60000 bytes and a last one of 20000, named /filler0
        // to /filler6. A fill of 0 adds none.
        for (size_t done = 0, i = 0; done < c.fill; i++) {
            size_t n = std::min<size_t>(60000, c.fill - done);
            m.files["/filler" + std::to_string(i)] = pattern(n, (unsigned)i + 10);
            done += n;
        }
        for (auto &f : m.files) {
            mtools_write(img, f.first, f.second);
            if (HasFatalFailure()) return;
        }
        // Checking the image before the engine touches it ensures that anything fsck reports later
        // comes from the engine's changes.
        ASSERT_EQ(fsck(img), "");

        // The tools' image is a bare volume. load() replaces the empty one, and disk_read puts the
        // generated partition table in front of it, sized from the loaded image, so partition 1 is
        // the right choice here as well.
        volume v(0);
        ASSERT_TRUE(v.disk.load(img));
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        check_volume(v, m, "as the tools made it");
        // Our changes on their volume.
        op ops[] = {{op::WRITE, "/new file.txt", "", 3000},
                    {op::RENAME, "/A rather long file name.txt", "/lib/renamed.txt", 0},
                    {op::UNLINK, "/code.py", "", 0},
                    {op::MKDIR, "/lib/new dir", "", 0},
                    {op::WRITE, "/lib/new dir/inside.py", "", 1500},
                    {op::RENAME, "/Another Dir", "/lib/new dir/moved", 0},
                    {op::APPEND, "/UPPER.TXT", "", 600}};
        for (auto &o : ops) {
            apply(v, m, o);
            if (HasFatalFailure()) return;
        }
        check_volume(v, m, "after our changes");
    }
}

// ---- names -----------------------------------------------------------------------------------

TEST(FatNames, ShortNamesAndCase) {
    struct {
        const char *name;    // as created
        const char *altname; // 8.3 name reported ("" when the name is its own 8.3 name)
    } cases[] = {
        {"hello.txt", ""},
        {"README.TXT", ""},
        {"Makefile", "MAKEFILE"},
        {"Notes.txt", "NOTES.TXT"},
        {"a long name.txt", "ALONGN~1.TXT"},
        {"a long name 2.txt", "ALONGN~2.TXT"},
        {".profile", "PROFIL~1"},
        {"archive.tar.gz", "ARCHIV~1.GZ"},
        {"x+y.c", "X_Y~1.C"},
        {"\xc3\x84\xc3\x96.txt", "__~1.TXT"},
        {"longerthan8.py", "LONGER~1.PY"},
        {"name.html", "NAME~1.HTM"},
        {"UPPER.low", ""}, // case bits cover it
        {"lower.UPP", ""},
    };
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    // The order of creation decides the numbered tails. "a long name.txt" and "a long name 2.txt"
    // both shorten to ALONGN, so the first gets ~1 and the second ~2. Storing the name as the
    // content shows later which file a lookup really opened.
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(write_file(&v.fs, std::string("/") + c.name, c.name), FR_OK);
    }
    DIR d;
    ASSERT_EQ(f_opendir(&v.fs, &d, "/"), FR_OK);
    std::map<std::string, std::string> seen;
    for (;;) {
        FILINFO fno;
        ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
        if (!fno.fname[0]) break;
        seen[fno.fname] = fno.altname;
    }
    for (auto &c : cases) {
        ASSERT_TRUE(seen.count(c.name)) << c.name;
        EXPECT_EQ(seen[c.name], c.altname) << c.name;
        // Found again by its name in any ASCII case, and by its 8.3 name.
        std::string upper = c.name;
        // toupper is defined for values of unsigned char, so the cast matters for the name with
        // bytes above 0x7F, which are negative where char is signed.
        for (auto &ch : upper)
            ch = (char)toupper((unsigned char)ch);
        FILINFO fno;
        EXPECT_EQ(f_stat(&v.fs, upper.c_str(), &fno), FR_OK) << upper;
        if (c.altname[0]) {
            EXPECT_EQ(f_stat(&v.fs, c.altname, &fno), FR_OK) << c.altname;
        }
        std::string got;
        // The name has no leading slash and so is resolved against the current directory, which is
        // still the root.
        EXPECT_EQ(read_file(&v.fs, c.name, &got), FR_OK);
        EXPECT_EQ(got, c.name);
    }
    model m;
    for (auto &c : cases)
        m.files[std::string("/") + c.name] = c.name;
    if (have_tools()) {
        // mtools in the C locale cannot show the non-ASCII name: compare the others.
        std::string img = work_dir() + "/names.img";
        ASSERT_TRUE(v.disk.save(img));
        EXPECT_EQ(fsck(img), "");
        std::set<std::string> listed = mtools_listing(img);
        for (auto &c : cases) {
            if ((unsigned char)c.name[0] < 0x80) {
                EXPECT_TRUE(listed.count(std::string("/") + c.name)) << c.name;
            }
        }
    }
}

TEST(FatNames, InvalidAndLimits) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    // These cover reserved punctuation, a control character and a byte that is never valid in
    // UTF-8. The last two names consist only of dots or a space, and nothing is left of them once
    // trailing dots and spaces are dropped.
    const char *bad[] = {"/a*b", "/a:b",     "/a?b",     "/a<b", "/a|b",
                         "/q\"", "/ctl\x01", "/bad\xff", "/...", "/ "};
    for (auto *p : bad) {
        FIL f;
        EXPECT_EQ(f_open(&v.fs, &f, p, FA_WRITE | FA_CREATE_ALWAYS), FR_INVALID_NAME) << p;
    }
    // A FAT long name holds at most 255 characters, so one length is the limit itself and the
    // other is the first beyond it.
    std::string n255(255, 'x'), n256(256, 'x');
    EXPECT_EQ(write_file(&v.fs, "/" + n255, "long"), FR_OK);
    std::string got;
    EXPECT_EQ(read_file(&v.fs, "/" + n255, &got), FR_OK);
    EXPECT_EQ(got, "long");
    FIL f;
    EXPECT_EQ(f_open(&v.fs, &f, ("/" + n256).c_str(), FA_WRITE | FA_CREATE_ALWAYS),
              FR_INVALID_NAME);
    // Trailing dots and spaces are dropped, slashes repeat freely.
    EXPECT_EQ(write_file(&v.fs, "/trail. . ", "t"), FR_OK);
    EXPECT_EQ(read_file(&v.fs, "//trail", &got), FR_OK);
    EXPECT_EQ(got, "t");
}

// ---- errors ----------------------------------------------------------------------------------

TEST(FatErrors, ResultCodes) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/dir"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/dir/f.txt", "x"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/file", "y"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/dir/sub"), FR_OK);
    FIL f;
    DIR d;
    FILINFO fno;
    // The calls run while the array is being initialised, in the order of the rows, and the loop
    // below only compares results. Each row expects a failure that leaves the volume as it was; a
    // call that wrongly succeeded could change what later rows see. The rows can therefore share
    // f, d and fno.
    struct {
        const char *what;
        FRESULT got, want;
    } cases[] = {
        {"open missing", f_open(&v.fs, &f, "/nope", FA_READ), FR_NO_FILE},
        {"open in missing dir", f_open(&v.fs, &f, "/nodir/x", FA_READ), FR_NO_PATH},
        {"open through a file", f_open(&v.fs, &f, "/file/x", FA_READ), FR_NO_PATH},
        {"create new over existing", f_open(&v.fs, &f, "/file", FA_WRITE | FA_CREATE_NEW),
         FR_EXIST},
        {"open a directory", f_open(&v.fs, &f, "/dir", FA_READ), FR_NO_FILE},
        {"overwrite a directory", f_open(&v.fs, &f, "/dir", FA_WRITE | FA_CREATE_ALWAYS),
         FR_DENIED},
        {"open the root", f_open(&v.fs, &f, "/", FA_READ), FR_INVALID_NAME},
        {"mkdir existing", f_mkdir(&v.fs, "/dir"), FR_EXIST},
        {"mkdir over a file", f_mkdir(&v.fs, "/file"), FR_EXIST},
        {"mkdir in missing dir", f_mkdir(&v.fs, "/a/b"), FR_NO_PATH},
        {"unlink non-empty dir", f_unlink(&v.fs, "/dir"), FR_DENIED},
        {"unlink missing", f_unlink(&v.fs, "/nope"), FR_NO_FILE},
        {"unlink the root", f_unlink(&v.fs, "/"), FR_INVALID_NAME},
        {"rename onto existing", f_rename(&v.fs, "/file", "/dir/f.txt"), FR_EXIST},
        {"rename missing", f_rename(&v.fs, "/nope", "/x"), FR_NO_FILE},
        {"rename into missing dir", f_rename(&v.fs, "/file", "/nodir/x"), FR_NO_PATH},
        {"move dir into itself", f_rename(&v.fs, "/dir", "/dir/sub/x"), FR_INVALID_NAME},
        {"opendir a file", f_opendir(&v.fs, &d, "/file"), FR_NO_PATH},
        {"opendir missing", f_opendir(&v.fs, &d, "/nope"), FR_NO_PATH},
        {"chdir missing", f_chdir(&v.fs, "/nope"), FR_NO_PATH},
        {"chdir to a file", f_chdir(&v.fs, "/file"), FR_NO_PATH},
        {"stat missing", f_stat(&v.fs, "/dir/nope", &fno), FR_NO_FILE},
        {"stat the root", f_stat(&v.fs, "/", &fno), FR_INVALID_NAME},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    // Read-only entries and handles.
    ASSERT_EQ(f_chmod(&v.fs, "/file", AM_RDO, AM_RDO), FR_OK);
    EXPECT_EQ(f_open(&v.fs, &f, "/file", FA_WRITE), FR_DENIED);
    EXPECT_EQ(f_unlink(&v.fs, "/file"), FR_DENIED);
    // The last argument selects which attribute bits change, so 0 under the mask AM_RDO clears
    // read-only and nothing else. With it cleared, the refused write below can only come from the
    // handle having been opened for reading.
    ASSERT_EQ(f_chmod(&v.fs, "/file", 0, AM_RDO), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &f, "/file", FA_READ), FR_OK);
    UINT bw;
    EXPECT_EQ(f_write(&f, "z", 1, &bw), FR_DENIED);
    ASSERT_EQ(f_close(&f), FR_OK);
    // The first close invalidates the object, so a second close and a later read are turned away
    // rather than acting on a stale handle.
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    UINT br;
    char c;
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_INVALID_OBJECT);

    // A remount invalidates what was open.
    ASSERT_EQ(f_open(&v.fs, &f, "/file", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&v.fs, &d, "/"), FR_OK);
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    EXPECT_EQ(f_read(&f, &c, 1, &br), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &fno), FR_INVALID_OBJECT);

    // A protected device refuses every change and still reads.
    v.disk.protect = true;
    // From here disk_ioctl reports STA_PROTECT and disk_write refuses everything, while disk_read
    // goes on as before. The volume stays mounted, so the flag has to be noticed on each changing
    // call.
    EXPECT_EQ(f_open(&v.fs, &f, "/new", FA_WRITE | FA_CREATE_ALWAYS), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_mkdir(&v.fs, "/new"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_unlink(&v.fs, "/file"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_rename(&v.fs, "/file", "/g"), FR_WRITE_PROTECTED);
    EXPECT_EQ(f_setlabel(&v.fs, "X"), FR_WRITE_PROTECTED);
    std::string got;
    EXPECT_EQ(read_file(&v.fs, "/file", &got), FR_OK);
    EXPECT_EQ(got, "y");

    // No device at all.
    FATFS none;
    // With drv null the disk functions return RES_PARERR, so the mount must fail. Which error it
    // gives is left open.
    memset(&none, 0, sizeof none);
    EXPECT_NE(f_mount(&none), FR_OK);
}

TEST(FatErrors, RenameReplacesNothingAndMovesDirectories) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/b"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/a/b/f", "deep"), FR_OK);
    ASSERT_EQ(f_rename(&v.fs, "/a/b", "/top"), FR_OK);
    // The moved directory's ".." now leads to the root.
    ASSERT_EQ(f_chdir(&v.fs, "/top"), FR_OK);
    ASSERT_EQ(f_chdir(&v.fs, ".."), FR_OK);
    TCHAR cwd[96];
    ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
    EXPECT_STREQ(cwd, "/");
    std::string got;
    EXPECT_EQ(read_file(&v.fs, "top/f", &got), FR_OK);
    EXPECT_EQ(got, "deep");
    // A change of case only.
    ASSERT_EQ(f_rename(&v.fs, "/top/f", "/top/F"), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&v.fs, "/top/f", &fno), FR_OK);
    DIR d;
    // f_stat ignores case and would have found the old spelling too; only the listing shows the
    // name as it is stored.
    ASSERT_EQ(f_opendir(&v.fs, &d, "/top"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "F");
    ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
    EXPECT_STREQ(fno.fname, ""); // one entry, not two
    model m;
    m.dirs = {"/a/", "/top/"};
    m.files["/top/F"] = "deep";
    check_volume(v, m, "after moves");
}

// ---- file positions and fast seek ------------------------------------------------------------

TEST(FatFiles, SeekReadWriteAndFastSeekMap) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    // Two files written in turns get fragmented chains.
    std::string a = pattern(30000, 1), b = pattern(20000, 2);
    FIL fa, fb;
    ASSERT_EQ(f_open(&v.fs, &fa, "/a.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    ASSERT_EQ(f_open(&v.fs, &fb, "/b.bin", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // Two files growing by turns, 1000 bytes at a time, take clusters from the same free area and
    // so break each other's chains into runs. The first 20 rounds write both files and the last 10
    // only a.bin.
    for (size_t i = 0; i < 30000; i += 1000) {
        UINT bw;
        ASSERT_EQ(f_write(&fa, a.data() + i, 1000, &bw), FR_OK);
        if (i < 20000) {
            ASSERT_EQ(f_write(&fb, b.data() + i, 1000, &bw), FR_OK);
        }
    }
    ASSERT_EQ(f_close(&fa), FR_OK);
    ASSERT_EQ(f_close(&fb), FR_OK);

    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/a.bin", FA_READ), FR_OK);
    EXPECT_EQ(f_size(&f), 30000u);
    // The size query: a two-word table is too small and reports the words needed.
    DWORD small[2] = {2, 0};
    // A non-null cltbl turns on fast seek for this file. Its first word gives the table's size in
    // words, and when that is too small CREATE_LINKMAP stores the size needed in the same place.
    f.cltbl = small;
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_NOT_ENOUGH_CORE);
    DWORD need = small[0];
    // A file in one piece needs 4 words: the size, one pair of run length and first cluster, and a
    // closing 0. Each further run adds 2, so more than 4 proves that the file is fragmented.
    EXPECT_GT(need, 4u); // fragmented: several runs
    std::vector<DWORD> map(need + 2);
    map[0] = need;
    // The engine keeps this pointer and uses the table in later seeks and reads, so map must live,
    // without reallocating, for as long as f is in use.
    f.cltbl = map.data();
    ASSERT_EQ(f_lseek(&f, CREATE_LINKMAP), FR_OK);
    FIL plain;
    ASSERT_EQ(f_open(&v.fs, &plain, "/a.bin", FA_READ), FR_OK);
    const FSIZE_t offsets[] = {0, 1, 511, 512, 513, 999, 1000, 1024, 12345, 29999, 30000, 40000};
    for (FSIZE_t ofs : offsets) {
        // The second handle has no table and follows the chain in the FAT, so both ways of seeking
        // must lead to the same position and the same bytes.
        for (FIL *fp : {&f, &plain}) {
            SCOPED_TRACE(testing::Message() << "offset " << ofs << (fp == &f ? " fast" : ""));
            ASSERT_EQ(f_lseek(fp, ofs), FR_OK);
            // A handle opened for reading cannot move past the end: 40000 becomes 30000. Near the
            // end the read is short, so from 29999 it returns 1 byte and from 30000 none.
            EXPECT_EQ(f_tell(fp), std::min<FSIZE_t>(ofs, 30000));
            char buf[700];
            UINT br = 0;
            ASSERT_EQ(f_read(fp, buf, sizeof buf, &br), FR_OK);
            size_t start = std::min<size_t>(ofs, 30000);
            EXPECT_EQ(br, std::min<size_t>(700, 30000 - start));
            EXPECT_TRUE(std::string(buf, br) == a.substr(start, br));
        }
    }
    EXPECT_EQ(f_close(&f), FR_OK);
    EXPECT_EQ(f_close(&plain), FR_OK);

    // Overwriting in the middle, and seeking past the end of a writable file.
    ASSERT_EQ(f_open(&v.fs, &f, "/b.bin", FA_WRITE | FA_READ), FR_OK);
    ASSERT_EQ(f_lseek(&f, 700), FR_OK);
    UINT bw;
    ASSERT_EQ(f_write(&f, "MIDDLE", 6, &bw), FR_OK);
    b.replace(700, 6, "MIDDLE");
    // Seeking beyond the end of a writable file extends it. The file had 20000 bytes, so with the
    // three written at 25000 it ends at 25003.
    ASSERT_EQ(f_lseek(&f, 25000), FR_OK);
    ASSERT_EQ(f_write(&f, "END", 3, &bw), FR_OK);
    ASSERT_EQ(f_close(&f), FR_OK);
    std::string got;
    ASSERT_EQ(read_file(&v.fs, "/b.bin", &got), FR_OK);
    ASSERT_EQ(got.size(), 25003u);
    // The bytes from 20000 to 24999 were never written and their values are not specified, so the
    // checks cover only what lies before and after them.
    EXPECT_TRUE(got.substr(0, 20000) == b);
    EXPECT_EQ(got.substr(25000), "END");
    model m;
    m.files["/a.bin"] = a;
    // The model takes the content the engine has just read, gap included, so the tools have to
    // find the same bytes there.
    m.files["/b.bin"] = got;
    check_volume(v, m, "fragmented files");
}

TEST(FatFiles, TimesAndInfo) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/t.txt", "12345"), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_stat(&v.fs, "/t.txt", &fno), FR_OK);
    EXPECT_EQ(fno.fsize, 5u);
    EXPECT_EQ(fno.fdate, 0x4921); // 2016-09-01
    EXPECT_EQ(fno.ftime, 0x8571); // 16:43:34
    EXPECT_EQ(fno.fattrib, AM_ARC);
    // A FAT date holds years since 1980 from bit 9, the month from bit 5 and the day below: 29
    // February 2020 is 40 << 9 | 2 << 5 | 29 = 0x505D. The time stores seconds in steps of two, so
    // only an even number such as 58 comes back unchanged.
    fno.fdate = (WORD)((2020 - 1980) << 9 | 2 << 5 | 29);
    fno.ftime = (WORD)(23 << 11 | 59 << 5 | 58 / 2);
    ASSERT_EQ(f_utime(&v.fs, "/t.txt", &fno), FR_OK);
    FILINFO again;
    ASSERT_EQ(f_stat(&v.fs, "/t.txt", &again), FR_OK);
    EXPECT_EQ(again.fdate, fno.fdate);
    EXPECT_EQ(again.ftime, fno.ftime);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    ASSERT_EQ(f_stat(&v.fs, "/d", &fno), FR_OK);
    EXPECT_EQ(fno.fattrib & AM_DIR, AM_DIR);
    EXPECT_EQ(fno.fsize, 0u);
}

TEST(FatDirs, CurrentDirectory) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/A long directory"), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/a/A long directory/c"), FR_OK);
    // The rows form one journey, as each chdir starts where the previous one ended; reordering
    // them changes the results. The row in capitals expects the spelling stored on disk, which
    // shows that f_getcwd does not repeat the caller's text. Going up from the root stays at the
    // root.
    struct {
        const char *chdir, *cwd;
    } cases[] = {
        {"a", "/a"},
        {"A long directory/c", "/a/A long directory/c"},
        {"..", "/a/A long directory"},
        {"../..", "/"},
        {"/a/./A long directory/../A LONG DIRECTORY", "/a/A long directory"},
        {"/", "/"},
        {"..", "/"},
        {"/a/", "/a"},
    };
    for (auto &c : cases) {
        ASSERT_EQ(f_chdir(&v.fs, c.chdir), FR_OK) << c.chdir;
        TCHAR cwd[96];
        ASSERT_EQ(f_getcwd(&v.fs, cwd, sizeof cwd), FR_OK);
        EXPECT_STREQ(cwd, c.cwd) << "after chdir " << c.chdir;
    }
    // Relative names resolve against it; the current directory cannot be removed.
    ASSERT_EQ(f_chdir(&v.fs, "/a/A long directory"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "c/rel.txt", "r"), FR_OK);
    std::string got;
    EXPECT_EQ(read_file(&v.fs, "/a/A long directory/c/rel.txt", &got), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "c/rel.txt"), FR_OK);
    ASSERT_EQ(f_chdir(&v.fs, "c"), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/a/A long directory/c"), FR_DENIED);
    TCHAR tiny[8];
    // The current path, "/a/A long directory/c", has 21 characters and cannot fit in 8 bytes.
    EXPECT_EQ(f_getcwd(&v.fs, tiny, sizeof tiny), FR_NOT_ENOUGH_CORE);
    // Moving away comes first, because the directory could not be deleted while it was the current
    // one.
    ASSERT_EQ(f_chdir(&v.fs, "/"), FR_OK);
    EXPECT_EQ(f_unlink(&v.fs, "/a/A long directory/c"), FR_OK);
    // Listing with an empty path lists the current directory.
    ASSERT_EQ(f_chdir(&v.fs, "/a"), FR_OK);
    DIR d;
    ASSERT_EQ(f_opendir(&v.fs, &d, ""), FR_OK);
    FILINFO fno;
    ASSERT_EQ(f_readdir(&d, &fno), FR_OK);
    EXPECT_STREQ(fno.fname, "A long directory");
}

TEST(FatVolume, FullVolumeAndFreeCount) {
    volume v(256);
    ASSERT_EQ(v.format(), FR_OK);
    DWORD free0;
    ASSERT_EQ(f_getfree(&v.fs, &free0), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/ten", pattern(10 * 512, 1)), FR_OK);
    DWORD free1;
    ASSERT_EQ(f_getfree(&v.fs, &free1), FR_OK);
    // 10 * 512 bytes fill exactly ten one-sector clusters. The directory entry costs none, as the
    // root directory has its own fixed area.
    EXPECT_EQ(free1, free0 - 10);
    // A cold count agrees with the running one.
    ASSERT_EQ(f_mount(&v.fs), FR_OK);
    ASSERT_EQ(f_getfree(&v.fs, &free1), FR_OK);
    EXPECT_EQ(free1, free0 - 10);

    // Filling up: a short write without an error, then nothing more fits.
    FIL f;
    ASSERT_EQ(f_open(&v.fs, &f, "/fill", FA_WRITE | FA_CREATE_ALWAYS), FR_OK);
    // 300 sectors are more than the whole 256-block device, so this single write must run out of
    // space.
    std::string big = pattern(300 * 512, 2);
    UINT bw = 0;
    ASSERT_EQ(f_write(&f, big.data(), (UINT)big.size(), &bw), FR_OK);
    // The empty file /fill held no cluster when it was opened, so all that /ten left free goes to
    // data, and the count must match to the byte.
    EXPECT_EQ(bw, (free0 - 10) * 512);
    ASSERT_EQ(f_write(&f, "x", 1, &bw), FR_OK);
    EXPECT_EQ(bw, 0u);
    ASSERT_EQ(f_close(&f), FR_OK);
    ASSERT_EQ(f_getfree(&v.fs, &free1), FR_OK);
    EXPECT_EQ(free1, 0u);
    // A new directory needs a cluster for its own entries, so it fails although the root still has
    // free slots.
    EXPECT_EQ(f_mkdir(&v.fs, "/nospace"), FR_DENIED);
    model m;
    m.files["/ten"] = pattern(10 * 512, 1);
    m.files["/fill"] = big.substr(0, (free0 - 10) * 512);
    check_volume(v, m, "full");
    ASSERT_EQ(f_unlink(&v.fs, "/fill"), FR_OK);
    ASSERT_EQ(f_getfree(&v.fs, &free1), FR_OK);
    EXPECT_EQ(free1, free0 - 10);
    m.files.erase("/fill");
    check_volume(v, m, "emptied");
}

TEST(FatVolume, RootDirectoryFillsUp) {
    volume v(1024);
    ASSERT_EQ(v.format(), FR_OK);
    int made = 0;
    FRESULT res = FR_OK;
    // The files are empty and take no clusters, so directory slots run out rather than space.
    // Names such as "f12" fit one 8.3 entry, so each file uses one slot.
    for (; made < 600 && res == FR_OK; made++) {
        res = write_file(&v.fs, "/f" + std::to_string(made), "");
    }
    EXPECT_EQ(res, FR_DENIED);
    // The loop's increment also runs after the attempt that fails, so made is one more than the
    // number of files created. With 512 slots the 513th attempt would fail and leave made at 513.
    EXPECT_EQ(made - 1, v.fs.n_rootdir);
}

// ---- damaged volumes -------------------------------------------------------------------------

// Runs every kind of call on a volume; none may hang or crash, whatever it answers.
void exercise(volume &v) {
    // Results are ignored on purpose, as any error code is acceptable on a damaged volume. The
    // calls also create, rename and delete, so checks on existing content have to come before this
    // one.
    std::set<std::string> names;
    walk(&v.fs, "", &names);
    for (auto &n : names) {
        FILINFO fno;
        f_stat(&v.fs, n.c_str(), &fno);
        std::string got;
        read_file(&v.fs, n, &got);
    }
    DWORD n;
    f_getfree(&v.fs, &n);
    write_file(&v.fs, "/new.txt", pattern(3000, 1));
    f_mkdir(&v.fs, "/newdir");
    if (!names.empty()) {
        // The first name in sorted order may be a file or a directory with its trailing slash;
        // either way one existing entry is moved and then deleted if the volume allows it.
        f_rename(&v.fs, names.begin()->c_str(), "/renamed");
        f_unlink(&v.fs, "/renamed");
    }
    TCHAR cwd[96];
    f_getcwd(&v.fs, cwd, sizeof cwd);
}

TEST(FatDamage, BadBootSectorsAreRefused) {
    struct {
        const char *what;
        // The offset counts from the volume's boot sector, because the image does not contain the
        // partition table. Multi-byte values are little-endian: {0x00, 0x10} at 22 claims 4096
        // sectors per FAT on a volume of 1024, and {0x01, 0x02} at 17 gives 513 root entries where
        // a sector holds 16.
        UINT ofs;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"bytes per sector 1024", 11, {0x00, 0x04}},
        {"sectors per cluster 3", 13, {3}},
        {"sectors per cluster 0", 13, {0}},
        {"no reserved sectors", 14, {0, 0}},
        {"three FATs", 16, {3}},
        {"no root entries (FAT32)", 17, {0, 0}},
        {"no FAT size (FAT32)", 22, {0, 0}},
        {"more sectors than the device", 19, {0xFF, 0xFF}},
        {"root entries not a sector multiple", 17, {0x01, 0x02}},
        {"no signature", 510, {0, 0}},
        {"bad jump", 0, {0x00}},
        {"FATs larger than the volume", 22, {0x00, 0x10}},
    };
    for (auto &c : cases) {
        volume v;
        ASSERT_EQ(v.format(), FR_OK);
        memcpy(v.disk.image.data() + c.ofs, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(f_mount(&v.fs), FR_NO_FILESYSTEM) << c.what;
        FIL f;
        // After a refused mount the engine state must not be usable, whatever the earlier
        // successful mount had left in it.
        EXPECT_NE(f_open(&v.fs, &f, "/x", FA_READ), FR_OK) << c.what;
    }
    volume blank;
    EXPECT_EQ(f_mount(&blank.fs), FR_NO_FILESYSTEM); // erased flash
    volume zero;
    std::fill(zero.disk.image.begin(), zero.disk.image.end(), 0);
    EXPECT_EQ(f_mount(&zero.fs), FR_NO_FILESYSTEM);
}

TEST(FatDamage, CyclesAndWildClustersEndInErrors) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(write_file(&v.fs, "/d/f" + std::to_string(i), "x"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/big", pattern(5000, 1)), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/wild", "w"), FR_OK);
    ASSERT_EQ(f_unlink(&v.fs, "/d/f3"), FR_OK);
    std::vector<uint8_t> good = v.disk.image;
    // Keeps the layout numbers of the good volume for the helpers below. They are device sectors,
    // which count the partition table as sector 0, so each use subtracts 1 to get a place in the
    // image.
    const FATFS geo = v.fs;
    // Sets one FAT12 entry in each copy of the table. Two entries share three bytes, so entry cl
    // starts at byte cl * 3 / 2. Entry 4 takes byte 6 and the low half of byte 7; entry 5 takes
    // the high half of byte 7 and byte 8. Setting entry 5 to 0xABC makes that high half 0xC and
    // byte 8 0xAB, and the masks keep the neighbour's half.
    auto fat12_set = [&](std::vector<uint8_t> &img, DWORD cl, DWORD val) {
        for (UINT copy = 0; copy < geo.n_fats; copy++) {
            uint8_t *fat = img.data() + (geo.fatbase - 1 + copy * geo.fsize) * 512;
            UINT bc = cl + cl / 2;
            if (cl & 1) {
                fat[bc] = (uint8_t)((fat[bc] & 0x0F) | (val << 4));
                fat[bc + 1] = (uint8_t)(val >> 4);
            } else {
                fat[bc] = (uint8_t)val;
                fat[bc + 1] = (uint8_t)((fat[bc + 1] & 0xF0) | (val >> 8 & 0x0F));
            }
        }
    };
    // Finds a root entry by its raw 8.3 name, 11 bytes padded with blanks and without the dot. The
    // pointer leads into img, so it holds only until that vector is resized.
    auto entry_of = [&](std::vector<uint8_t> &img, const char *sfn) -> uint8_t * {
        uint8_t *root = img.data() + (geo.dirbase - 1) * 512;
        for (UINT i = 0; i < geo.n_rootdir; i++) {
            if (memcmp(root + i * 32, sfn, 11) == 0) return root + i * 32;
        }
        return nullptr;
    };
    enum kind { FILE_LOOP, DIR_LOOP, FILE_PAST_END, DIR_PAST_END, RUNS_INTO_FREE, OWN_PARENT };
    struct {
        const char *what;
        kind k;
    } cases[] = {
        {"file chain loops back", FILE_LOOP},
        {"directory chain loops onto itself", DIR_LOOP},
        {"file entry points past the volume, huge size", FILE_PAST_END},
        {"directory entry points past the volume", DIR_PAST_END},
        {"file chain runs into a free cluster", RUNS_INTO_FREE},
        {"directory is its own parent", OWN_PARENT},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        volume bad;
        // Only the image is taken over; bad.fs keeps pointing at its own disk and learns the
        // damaged content from the mount below.
        bad.disk.image = good;
        std::vector<uint8_t> &img = bad.disk.image;
        uint8_t *big = entry_of(img, "BIG        "), *d = entry_of(img, "D          ");
        uint8_t *wild = entry_of(img, "WILD       ");
        ASSERT_TRUE(big && d && wild);
        // Bytes 26 and 27 of a directory entry hold the first cluster, low byte first.
        DWORD big_cl = big[26] | big[27] << 8, d_cl = d[26] | d[27] << 8;
        switch (c.k) {
            // /big has 5000 bytes in ten one-sector clusters, allocated in a row because nothing
            // had been deleted before it was written. Pointing the fourth back at the first makes
            // a loop of four clusters inside a file whose size asks for ten.
            case FILE_LOOP: fat12_set(img, big_cl + 3, big_cl); break;
            case DIR_LOOP: fat12_set(img, d_cl, d_cl); break;
            case FILE_PAST_END:
                // The first cluster becomes 0x0FF0, or 4080, far beyond this volume. The size
                // bytes not touched are 0 for a one-byte file, so the size becomes 0x007F00FF,
                // over 8 million bytes.
                wild[26] = 0xF0, wild[27] = 0x0F, wild[28] = 0xFF, wild[30] = 0x7F;
                break;
            case DIR_PAST_END: d[26] = 0xF5, d[27] = 0x0F; break;
            case RUNS_INTO_FREE: fat12_set(img, big_cl + 1, 0); break;
            case OWN_PARENT: {
                // Data clusters are numbered from 2 and are one sector long here, so the
                // directory's sector is database + d_cl - 2. The 32 bytes added skip its "." entry
                // and reach "..", which then leads back to the directory itself, so a climb
                // towards the root never arrives.
                uint8_t *dot2 = img.data() + (geo.database - 1 + d_cl - 2) * 512 + 32;
                dot2[26] = (uint8_t)d_cl, dot2[27] = (uint8_t)(d_cl >> 8);
                break;
            }
        }
        // The boot sector is intact in each case, so the mount has to succeed and the damage is
        // met only by the calls that follow.
        ASSERT_EQ(f_mount(&bad.fs), FR_OK);
        exercise(bad); // must come back
        FIL f;
        // exercise() may already have renamed or deleted /big, the first name in sorted order, so
        // a failed open is accepted.
        if (f_open(&bad.fs, &f, "/big", FA_READ | FA_WRITE) == FR_OK) {
            f_lseek(&f, 40000000); // walks (and would grow) the looping chain
            f_close(&f);
        }
        if (f_chdir(&bad.fs, "/d") == FR_OK) {
            TCHAR cwd[96];
            f_getcwd(&bad.fs, cwd, sizeof cwd);
            f_chdir(&bad.fs, "..");
            exercise(bad);
        }
        std::string got;
        FRESULT r = read_file(&bad.fs, "/big", &got);
        if (r == FR_OK) {
            // Even with a looping chain a successful read must stop at the size in the directory
            // entry.
            EXPECT_LE(got.size(), 5000u);
        }
    }
}

TEST(FatDamage, TruncatedAndRandomImages) {
    volume v;
    ASSERT_EQ(v.format(), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/a long name.txt", pattern(40000, 1)), FR_OK);
    ASSERT_EQ(f_mkdir(&v.fs, "/d"), FR_OK);
    ASSERT_EQ(write_file(&v.fs, "/d/x", pattern(100, 2)), FR_OK);
    for (size_t keep : {0, 1, 3, 8, 20, 40, 100, 500}) {
        SCOPED_TRACE(testing::Message() << "image cut to " << keep << " blocks");
        volume cut(0);
        // The boot sector, where it is still present, goes on claiming 1024 sectors while the disk
        // answers only for the blocks kept, so reads beyond them return RES_ERROR.
        cut.disk.image.assign(v.disk.image.begin(), v.disk.image.begin() + keep * 512);
        if (f_mount(&cut.fs) == FR_OK) exercise(cut);
    }
    // Random bytes over the system area and the first data clusters.
    for (unsigned seed = 1; seed <= 60; seed++) {
        volume r;
        r.disk.image = v.disk.image;
        std::string noise = pattern(64, seed);
        for (int i = 0; i < 64; i++) {
            // Spreads the 64 changes over the first 60 sectors of the image, with a stride that
            // depends on the seed. A noise byte of 200 with seed 1 gives 200 * 97 * 2 % 30720 =
            // 8080, in sector 15. Nothing here is truly random, so a failing seed fails again.
            size_t at = (size_t)(noise[i] & 0xFF) * 97 * (seed % 7 + 1) % (60 * 512);
            r.disk.image[at] = (uint8_t)pattern(1, seed * 64 + i)[0];
        }
        if (f_mount(&r.fs) == FR_OK) exercise(r);
    }
}

// ---- cuts ------------------------------------------------------------------------------------

// A sequence that writes, syncs, renames and deletes; cut after every possible number of sector
// writes, the volume still mounts and every file synced before the cut reads back whole.
TEST(FatPowerCut, SyncedFilesSurviveEveryCut) {
    // `synced` holds what each file must contain; `inflight` names the file whose change
    // may have been cut (it may hold the old content, the new one or anything between).
    struct state {
        std::map<std::string, std::string> synced;
        std::string inflight;
    };
    // Runs the sequence and returns at the first call that fails, as nothing works after a cut.
    // begin() names the file before it is touched, and done() or gone() records the outcome only
    // after success, so on an early return st tells what must be intact and what may not be.
    auto program = [](volume &v, state *st) {
        auto begin = [&](const std::string &p) { st->inflight = p; };
        auto done = [&](const std::string &p, const std::string &d) {
            st->synced[p] = d;
            st->inflight.clear();
        };
        auto gone = [&](const std::string &p) {
            st->synced.erase(p);
            st->inflight.clear();
        };
        std::string a = pattern(3000, 1), b = pattern(9000, 2);
        begin("/first.txt");
        if (write_file(&v.fs, "/first.txt", a) != FR_OK) return;
        done("/first.txt", a);
        // No file is named for this step: making a directory must not harm any file, so a cut here
        // still requires /first.txt to be whole.
        if (f_mkdir(&v.fs, "/lib") != FR_OK) return;
        begin("/lib/A long module name.py");
        if (write_file(&v.fs, "/lib/A long module name.py", b) != FR_OK) return;
        done("/lib/A long module name.py", b);
        // Naming the old path is enough for a rename. The new path enters synced only after
        // success, so a cut in between demands neither name.
        begin("/first.txt");
        if (f_rename(&v.fs, "/first.txt", "/lib/first moved.txt") != FR_OK) return;
        gone("/first.txt");
        done("/lib/first moved.txt", a);
        FIL f;
        begin("/log.txt");
        if (f_open(&v.fs, &f, "/log.txt", FA_WRITE | FA_OPEN_APPEND) != FR_OK) return;
        std::string log;
        for (int i = 0; i < 6; i++) {
            std::string line = "line " + std::to_string(i) + " " + pattern(300, i) + "\n";
            UINT bw;
            begin("/log.txt");
            if (f_write(&f, line.data(), (UINT)line.size(), &bw) != FR_OK) return;
            // A line counts as stored only after f_sync has returned; before that, its data or the
            // new file size may still be in memory.
            if (f_sync(&f) != FR_OK) return;
            log += line;
            done("/log.txt", log);
        }
        f_close(&f);
        begin("/lib/A long module name.py");
        if (f_unlink(&v.fs, "/lib/A long module name.py") != FR_OK) return;
        gone("/lib/A long module name.py");
        begin("/log.txt");
        if (write_file(&v.fs, "/log.txt", "short") != FR_OK) return;
        done("/log.txt", "short");
    };
    volume base;
    ASSERT_EQ(base.format(), FR_OK);
    ASSERT_EQ(write_file(&base.fs, "/code.py", "print(1)\n"), FR_OK);
    const std::vector<uint8_t> start = base.disk.image;
    volume full;
    full.disk.image = start;
    ASSERT_EQ(f_mount(&full.fs), FR_OK);
    state all;
    program(full, &all);
    // An empty inflight shows that the program ran to its end, so the writes counted next cover
    // the whole sequence.
    ASSERT_TRUE(all.inflight.empty());
    long total = full.disk.writes;
    ASSERT_GT(total, 20);
    int clean = 0, checked = 0;
    // Four runs share each cut position, one for each tear length: run 7 cuts after 1 write and
    // lets 480 bytes of the next one land. The last run, total * 4, allows all the writes and is
    // never cut.
    for (long run = 0; run <= total * 4; run++) {
        // Each cut falls between two sector writes, or tears the next one after 11, 200 or 480
        // bytes.
        const long cut = run / 4;
        const unsigned tears[] = {0, 11, 200, 480};
        SCOPED_TRACE(testing::Message()
                     << "cut after " << cut << " writes, tear " << tears[run % 4]);
        volume v;
        v.disk.image = start;
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        // The limit is compared with the disk's own write counter, which starts at 0 in each new
        // volume, so the cut positions match those counted in the full run.
        v.disk.fail_after = cut;
        v.disk.tear_bytes = tears[run % 4];
        state st;
        st.synced["/code.py"] = "print(1)\n";
        program(v, &st);
        // Power comes back only with both members reset. With dead left set, reads would go on
        // failing; with the limit left in place, the next write would be cut again.
        v.disk.fail_after = -1;
        v.disk.dead = false;
        // Mounting again drops what the engine had cached before the cut, so the checks below see
        // only what reached the disk.
        ASSERT_EQ(f_mount(&v.fs), FR_OK);
        for (auto &s : st.synced) {
            if (s.first == st.inflight) continue;
            std::string got;
            ASSERT_EQ(read_file(&v.fs, s.first, &got), FR_OK) << s.first;
            EXPECT_TRUE(got == s.second) << s.first << " has " << got.size() << " bytes";
        }
        // Taking every fifth run still samples the four tear lengths, since 5 and 4 have no common
        // factor: runs 0, 5, 10 and 15 use 0, 11, 200 and 480 bytes. The reports are counted and
        // not asserted, so only the checks on file content decide the test.
        if (have_tools() && run % 5 == 0) {
            std::string img = work_dir() + "/cut.img";
            v.disk.save(img);
            checked++;
            std::string report = fsck(img);
            if (report.empty()) clean++;
            if (getenv("FAT_CUT_REPORTS")) {
                printf("cut %ld, tear %u:\n%s\n", cut, tears[run % 4], report.c_str());
            }
        }
        exercise(v); // and the volume takes new work
    }
    if (have_tools()) {
        printf("%ld writes; cuts checked by fsck.fat -n: %d, clean: %d\n", total, checked, clean);
    }
}

// A deleted entry keeps its old cluster and size; a cut that tears the write naming a new
// entry in its slot must not bring the old file back under the new name.
TEST(FatPowerCut, TornEntryWriteRevivesNoDeletedFile) {
    volume base;
    ASSERT_EQ(base.format(), FR_OK);
    ASSERT_EQ(write_file(&base.fs, "/KEEP.TXT", "keep"), FR_OK);
    ASSERT_EQ(write_file(&base.fs, "/OLD.BIN", pattern(5000, 1)), FR_OK);
    ASSERT_EQ(f_unlink(&base.fs, "/OLD.BIN"), FR_OK); // its slot is the first free one
    for (long cut = 0; cut < 6; cut++) {
        // A tear of 33 lands one byte of the new name and 43 all 11; 44 adds the attributes; 58
        // stops just before the first cluster's low bytes, 60 includes them, and 63 lacks the last
        // byte of the size. What does not land keeps the deleted entry's bytes.
        for (unsigned tear : {33u, 43u, 44u, 58u, 60u, 63u}) { // inside the second slot
            SCOPED_TRACE(testing::Message() << "cut after " << cut << " writes, tear " << tear);
            volume v;
            v.disk.image = base.disk.image;
            ASSERT_EQ(f_mount(&v.fs), FR_OK);
            v.disk.fail_after = cut;
            v.disk.tear_bytes = tear;
            // The result is ignored because the cut is expected to break this call. A one-letter
            // capital name needs no long-name entry, so it fits the single slot that /OLD.BIN gave
            // up.
            write_file(&v.fs, "/N", "");
            v.disk.fail_after = -1;
            v.disk.dead = false;
            ASSERT_EQ(f_mount(&v.fs), FR_OK);
            FILINFO fno;
            // Both outcomes are accepted: the new name is missing, or it is there and empty. A
            // size of 5000 would mean that the deleted file had come back.
            if (f_stat(&v.fs, "/N", &fno) == FR_OK) {
                EXPECT_EQ(fno.fsize, 0u);
            }
            std::string got;
            ASSERT_EQ(read_file(&v.fs, "/KEEP.TXT", &got), FR_OK);
            EXPECT_EQ(got, "keep");
            DWORD free_clusters;
            ASSERT_EQ(f_getfree(&v.fs, &free_clusters), FR_OK);
            // n_fatent includes the two numbers that stand for no cluster, and KEEP.TXT takes one
            // more. A smaller count would mean that clusters are still held by the deleted file or
            // by /N.
            EXPECT_EQ(free_clusters, v.fs.n_fatent - 3); // only KEEP.TXT's cluster is in use
        }
    }
}

} // namespace
