// Fuzz target for the FAT engine: the input is the start of a 64 KiB volume image (the rest
// reads as zeros; an odd-length input sits behind the board's partition table instead of at
// sector 0). The volume is mounted and then listed, stat'ed, read through both seek paths,
// written, appended, truncated, renamed, removed, labelled and remounted. Every call must come
// back; a crash, a hang or a sanitizer report is a finding, whatever the image holds.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tests/unit/fat_disk.h"

namespace {

constexpr size_t image_blocks = 128;
constexpr int max_names = 24;

test_disk disk;
FATFS vol;

struct name_list {
    char names[max_names][FF_LFN_BUF + 2 + 64];
    bool dir[max_names];
    int n = 0;
};

// Collects up to max_names paths below `path`, depth-first.
void collect(const char *path, name_list &out, int depth) {
    if (depth > 6) return;
    DIR d;
    if (f_opendir(&vol, &d, path) != FR_OK) return;
    for (int i = 0; i < 200 && out.n < max_names; i++) {
        FILINFO fno;
        if (f_readdir(&d, &fno) != FR_OK || fno.fname[0] == 0) break;
        int k = out.n++;
        snprintf(out.names[k], sizeof out.names[k], "%s/%s", path[1] ? path : "", fno.fname);
        out.dir[k] = fno.fattrib & AM_DIR;
        if (out.dir[k]) collect(out.names[k], out, depth + 1);
    }
    f_closedir(&d);
}

void read_all(const char *path) {
    FIL f;
    if (f_open(&vol, &f, path, FA_READ) != FR_OK) return;
    BYTE buf[700];
    UINT br;
    for (int i = 0; i < 200; i++) {
        if (f_read(&f, buf, sizeof buf, &br) != FR_OK || br == 0) break;
    }
    // The fast-seek map, as the binding builds it: size query, then the map itself.
    DWORD probe[2] = {2, 0};
    f.cltbl = probe;
    if (f_lseek(&f, CREATE_LINKMAP) == FR_NOT_ENOUGH_CORE && probe[0] < 4096) {
        DWORD *map = (DWORD *)calloc(probe[0] + 2, sizeof(DWORD));
        map[0] = probe[0];
        f.cltbl = map;
        if (f_lseek(&f, CREATE_LINKMAP) == FR_OK) {
            for (FSIZE_t ofs : {(FSIZE_t)0, (FSIZE_t)513, f_size(&f) / 2, f_size(&f)}) {
                if (f_lseek(&f, ofs) == FR_OK) f_read(&f, buf, sizeof buf, &br);
            }
        }
        f.cltbl = nullptr;
        free(map);
    }
    f.cltbl = nullptr;
    f_close(&f);
}

void write_some(const char *path, BYTE mode, UINT size) {
    FIL f;
    if (f_open(&vol, &f, path, mode) != FR_OK) return;
    static BYTE data[3000];
    for (UINT i = 0; i < sizeof data; i++)
        data[i] = (BYTE)(i * 7);
    UINT bw;
    f_write(&f, data, size < sizeof data ? size : (UINT)sizeof data, &bw);
    f_sync(&f);
    f_lseek(&f, 100);
    f_truncate(&f);
    f_close(&f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > image_blocks * 512) return 0;
    disk.image.assign(image_blocks * 512, 0);
    memcpy(disk.image.data(), data, size);
    disk.mbr = size & 1;
    disk.protect = false;
    disk.writes = 0;
    disk.fail_after = -1;
    memset(&vol, 0, sizeof vol);
    vol.drv = &disk;
    vol.part = disk.mbr ? 1 : 0;
    if (f_mount(&vol) != FR_OK) return 0;

    static name_list found;
    found.n = 0;
    collect("/", found, 0);
    for (int i = 0; i < found.n; i++) {
        FILINFO fno;
        f_stat(&vol, found.names[i], &fno);
        if (found.dir[i]) {
            if (f_chdir(&vol, found.names[i]) == FR_OK) {
                TCHAR cwd[96];
                f_getcwd(&vol, cwd, sizeof cwd);
                f_chdir(&vol, "/");
            }
        } else {
            read_all(found.names[i]);
        }
    }
    DWORD nclst;
    f_getfree(&vol, &nclst);
    TCHAR label[12];
    DWORD vsn;
    f_getlabel(&vol, label, &vsn);

    // Changes.
    write_some("/new file with a long name.txt", FA_WRITE | FA_CREATE_ALWAYS, 2500);
    f_mkdir(&vol, "/made");
    write_some("/made/inner", FA_WRITE | FA_CREATE_NEW, 700);
    if (found.n > 0) {
        int k = found.n - 1;
        if (!found.dir[k]) write_some(found.names[k], FA_WRITE | FA_OPEN_APPEND, 1200);
        f_rename(&vol, found.names[0], "/made/moved here");
        f_rename(&vol, "/made/moved here", found.names[0]);
        for (int i = found.n - 1; i >= found.n / 2; i--)
            f_unlink(&vol, found.names[i]);
    }
    f_unlink(&vol, "/made/inner");
    f_unlink(&vol, "/made");
    f_setlabel(&vol, "FUZZ");
    FILINFO t = {};
    t.fdate = 0x5021;
    f_utime(&vol, "/new file with a long name.txt", &t);

    // What is left must still mount and list.
    if (f_mount(&vol) == FR_OK) {
        found.n = 0;
        collect("/", found, 0);
        f_getfree(&vol, &nclst);
    }
    return 0;
}
