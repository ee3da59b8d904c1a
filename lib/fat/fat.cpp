// The FAT engine: FAT12/FAT16 volumes with long names, over the disk functions of diskio.h.
//
// On-disk structures (all little-endian, 512-byte sectors):
// - Sector 0 of the device is either the volume's boot sector or a master boot record whose
//   four partition entries (at byte 446, 16 bytes each: type at +4, first sector at +8, sector
//   count at +12) locate the volume. FAT32 and exFAT volumes are refused with FR_NO_FILESYSTEM.
// - The volume: boot sector with the BIOS parameter block (sectors per cluster, reserved
//   sectors, FAT copies, root entries, total sectors, sectors per FAT), then the FAT copies,
//   then the fixed root directory region, then the data area of clusters 2 .. n_fatent - 1.
//   The FAT type follows from the cluster count alone: below 4085 FAT12, below 65525 FAT16.
// - A FAT entry holds 0 (free), the next cluster of a chain, or an end mark (>= 0xFF8 /
//   0xFFF8). Anything >= n_fatent ends a chain; 1 or 0 inside a chain is damage.
// - A directory is an array of 32-byte entries: an 8.3 entry (name, attributes, case bits,
//   times, first cluster, size), optionally preceded by long-name entries (13 UTF-16 units
//   each, highest order first, flagged 0x40, each carrying the checksum of its 8.3 name).
//   0xE5 in byte 0 marks a deleted entry, 0 the end of the directory. Subdirectories start
//   with "." and ".." entries; ".." holds 0 for the root.
//
// Every chain walk is bounded by the cluster count and every directory by 65536 entries, so a
// damaged volume (cycles, entries pointing past the end) yields FR_INT_ERR, never a hang.
//
// Write order. FAT has no journal, so each multi-step change is ordered to leave a volume that
// is consistent, or at worst holds unreachable clusters, after every step:
// - data before the directory entry that makes it reachable: a file's new clusters are
//   allocated (FAT) and written before f_sync/f_close records size and first cluster; when
//   they lengthen a chain the entry already reaches, the one link that joins them is held in
//   the FIL and written by f_sync just before the new size;
// - a reused (deleted) directory slot is wiped on the device before a new name goes into it,
//   so a torn write cannot revive the old entry's cluster and size;
// - a new directory's cluster is cleared and filled before the FAT marks it and before the
//   parent's entry points at it; a directory grows by clearing the new cluster, then linking;
// - shrinking (truncate, overwrite, unlink) first updates or deletes the entry, then frees the
//   clusters it no longer reaches, so a freed cluster is never referenced;
// - rename writes the new entry before deleting the old one;
// - f_mkfs writes the FATs and the root directory before the boot sector, so a cut format
//   leaves no volume rather than a half-formed one.
// A cut can therefore lose only the change in progress (at worst, the unsynced part of the
// file being written), and leave clusters that no entry reaches. What ordering cannot close: a
// cut between the two FAT copies' writes (the copies differ), inside the write of one entry
// whose cluster and size both change (the new file's entry shows a cluster with size 0), and
// inside the sector write of a new name (long-name entries without their 8.3 entry).
//
// The one sector window per volume (fs->win) caches a FAT, directory or file sector; it is
// written back before it is moved to another sector, and by f_sync.
#include "lib/fat/fat.h"

#include <cstring>

namespace {

constexpr UINT SS = 512;
constexpr DWORD MAX_DIR = 0x200000; // bytes in the longest directory (65536 entries)
constexpr LBA_t NO_SECTOR = 0xFFFFFFFF;
constexpr DWORD CLUST_EOC = 0x0FFFFFFF; // end of chain as get_fat reports it
constexpr DWORD CLUST_DISK = 0xFFFFFFFF;
constexpr DWORD MAX_FAT12 = 4084; // most clusters of a FAT12 volume
constexpr DWORD MAX_FAT16 = 65524;

// Directory entry fields.
constexpr UINT DIR_Attr = 11, DIR_NTres = 12, DIR_CrtTime10 = 13, DIR_CrtTime = 14,
               DIR_LstAccDate = 18, DIR_FstClusHI = 20, DIR_ModTime = 22, DIR_FstClusLO = 26,
               DIR_FileSize = 28, LDIR_Type = 12, LDIR_Chksum = 13, SZDIRE = 32;
constexpr BYTE AM_VOL = 0x08, AM_LFN = 0x0F, AM_MASK = 0x3F, DDEM = 0xE5, LLEF = 0x40;
constexpr BYTE NT_LBODY = 0x08, NT_LEXT = 0x10; // 8.3 name shown in lower case

// Name status (DIR.fn[11]).
constexpr BYTE NS_LOSS = 0x01, NS_LFN = 0x02, NS_LAST = 0x04, NS_BODY = 0x08, NS_EXT = 0x10,
               NS_DOT = 0x20, NS_NONAME = 0x80;

// File state (FIL.flag, above the FA_ mode bits).
constexpr BYTE FA_MODIFIED = 0x40; // the entry needs updating
constexpr BYTE FA_NEWCHAIN = 0x80; // the chain was started here: the entry does not reach it yet

// Boot sector fields.
constexpr UINT BS_JmpBoot = 0, BS_OEMName = 3, BPB_BytsPerSec = 11, BPB_SecPerClus = 13,
               BPB_RsvdSecCnt = 14, BPB_NumFATs = 16, BPB_RootEntCnt = 17, BPB_TotSec16 = 19,
               BPB_Media = 21, BPB_FATSz16 = 22, BPB_SecPerTrk = 24, BPB_NumHeads = 26,
               BPB_HiddSec = 28, BPB_TotSec32 = 32, BS_DrvNum = 36, BS_BootSig = 38, BS_VolID = 39,
               BS_VolLab = 43, BS_FilSysType = 54, BS_55AA = 510, MBR_Table = 446, SZ_PTE = 16;

WORD mount_generation;
WORD lfnbuf[FF_MAX_LFN + 1]; // the long name being looked up, created or read

// Long-name entry: where its 13 UTF-16 units sit.
const BYTE lfn_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Code page 437, bytes 0x80-0xFF, as Unicode.
const WORD cp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// ---- small helpers ---------------------------------------------------------------------------

WORD ld_word(const BYTE *p) {
    return (WORD)(p[0] | p[1] << 8);
}
DWORD ld_dword(const BYTE *p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (DWORD)p[3] << 24;
}
void st_word(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}
void st_dword(BYTE *p, DWORD v) {
    st_word(p, (WORD)v);
    st_word(p + 2, (WORD)(v >> 16));
}
WORD up_ascii(WORD c) {
    return c >= 'a' && c <= 'z' ? (WORD)(c - 0x20) : c;
}

// UTF-8 text of a code point (up to 0xFFFF, or a surrogate pair joined); returns its length or
// 0 when it does not fit in `room`.
UINT put_utf8(DWORD c, TCHAR *out, UINT room) {
    if (c < 0x80) {
        if (room < 1) return 0;
        out[0] = (TCHAR)c;
        return 1;
    }
    if (c < 0x800) {
        if (room < 2) return 0;
        out[0] = (TCHAR)(0xC0 | c >> 6);
        out[1] = (TCHAR)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        if (room < 3) return 0;
        out[0] = (TCHAR)(0xE0 | c >> 12);
        out[1] = (TCHAR)(0x80 | (c >> 6 & 0x3F));
        out[2] = (TCHAR)(0x80 | (c & 0x3F));
        return 3;
    }
    if (room < 4) return 0;
    out[0] = (TCHAR)(0xF0 | c >> 18);
    out[1] = (TCHAR)(0x80 | (c >> 12 & 0x3F));
    out[2] = (TCHAR)(0x80 | (c >> 6 & 0x3F));
    out[3] = (TCHAR)(0x80 | (c & 0x3F));
    return 4;
}

// Next code point of UTF-8 text, or 0xFFFFFFFF for malformed text.
DWORD get_utf8(const TCHAR **pp) {
    const BYTE *p = (const BYTE *)*pp;
    DWORD c = *p++;
    UINT n = 0;
    if (c >= 0x80) {
        if ((c & 0xE0) == 0xC0)
            c &= 0x1F, n = 1;
        else if ((c & 0xF0) == 0xE0)
            c &= 0x0F, n = 2;
        else if ((c & 0xF8) == 0xF0)
            c &= 0x07, n = 3;
        else
            return 0xFFFFFFFF;
        for (UINT i = 0; i < n; i++) {
            if ((*p & 0xC0) != 0x80) return 0xFFFFFFFF;
            c = c << 6 | (*p++ & 0x3F);
        }
        static const DWORD least[4] = {0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFFFFFF;
    }
    *pp = (const TCHAR *)p;
    return c;
}

BYTE sfn_sum(const BYTE *dir) {
    BYTE sum = 0;
    for (UINT i = 0; i < 11; i++)
        sum = (BYTE)(((sum & 1) << 7) + (sum >> 1) + dir[i]);
    return sum;
}

// ---- sector window ---------------------------------------------------------------------------

FRESULT sync_window(FATFS *fs) {
    if (!fs->wflag) return FR_OK;
    if (disk_write(fs->drv, fs->win, fs->winsect, 1) != RES_OK) return FR_DISK_ERR;
    fs->wflag = 0;
    // The second FAT copy follows the first.
    if (fs->n_fats == 2 && fs->winsect >= fs->fatbase && fs->winsect - fs->fatbase < fs->fsize) {
        if (disk_write(fs->drv, fs->win, fs->winsect + fs->fsize, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    return FR_OK;
}

FRESULT move_window(FATFS *fs, LBA_t sect) {
    if (sect == fs->winsect) return FR_OK;
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    if (disk_read(fs->drv, fs->win, sect, 1) != RES_OK) {
        fs->winsect = NO_SECTOR;
        return FR_DISK_ERR;
    }
    fs->winsect = sect;
    return FR_OK;
}

FRESULT sync_fs(FATFS *fs) {
    FRESULT res = sync_window(fs);
    if (res == FR_OK && disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

// ---- FAT -------------------------------------------------------------------------------------

bool valid_cluster(const FATFS *fs, DWORD clst) {
    return clst >= 2 && clst < fs->n_fatent;
}

LBA_t clust2sect(const FATFS *fs, DWORD clst) {
    return fs->database + (LBA_t)(clst - 2) * fs->csize;
}

// The FAT entry of `clst`: the next cluster, CLUST_EOC (end marks), 0 (free); 1 for a cluster
// out of range or an entry holding 1; CLUST_DISK when the device failed.
DWORD get_fat(FATFS *fs, DWORD clst) {
    if (!valid_cluster(fs, clst)) return 1;
    DWORD val;
    if (fs->fs_type == FS_FAT12) {
        UINT bc = clst + clst / 2;
        if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return CLUST_DISK;
        UINT w = fs->win[bc % SS];
        bc++;
        if (move_window(fs, fs->fatbase + bc / SS) != FR_OK) return CLUST_DISK;
        w |= fs->win[bc % SS] << 8;
        val = clst & 1 ? w >> 4 : w & 0xFFF;
        if (val >= 0xFF8) val = CLUST_EOC;
    } else {
        if (move_window(fs, fs->fatbase + clst / (SS / 2)) != FR_OK) return CLUST_DISK;
        val = ld_word(fs->win + clst * 2 % SS);
        if (val >= 0xFFF8) val = CLUST_EOC;
    }
    return val;
}

FRESULT put_fat(FATFS *fs, DWORD clst, DWORD val) {
    if (!valid_cluster(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    if (fs->fs_type == FS_FAT12) {
        if (val > 0xFFF) val = 0xFFF;
        UINT bc = clst + clst / 2;
        res = move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        BYTE *p = fs->win + bc % SS;
        *p = clst & 1 ? (BYTE)((*p & 0x0F) | (val << 4 & 0xF0)) : (BYTE)val;
        fs->wflag = 1;
        bc++;
        res = move_window(fs, fs->fatbase + bc / SS);
        if (res != FR_OK) return res;
        p = fs->win + bc % SS;
        *p = clst & 1 ? (BYTE)(val >> 4) : (BYTE)((*p & 0xF0) | (val >> 8 & 0x0F));
        fs->wflag = 1;
    } else {
        if (val > 0xFFFF) val = 0xFFFF;
        res = move_window(fs, fs->fatbase + clst / (SS / 2));
        if (res != FR_OK) return res;
        st_word(fs->win + clst * 2 % SS, (WORD)val);
        fs->wflag = 1;
    }
    return FR_OK;
}

// Frees the chain from `clst` on; when `pclst` is not 0, it becomes the chain's new end first.
FRESULT remove_chain(FATFS *fs, DWORD clst, DWORD pclst) {
    if (!valid_cluster(fs, clst)) return FR_INT_ERR;
    FRESULT res;
    if (pclst != 0) {
        res = put_fat(fs, pclst, CLUST_EOC);
        if (res != FR_OK) return res;
    }
    for (DWORD n = 0; n < fs->n_fatent; n++) {
        DWORD nxt = get_fat(fs, clst);
        if (nxt == CLUST_DISK) return FR_DISK_ERR;
        if (nxt == 0 || nxt == 1) return FR_INT_ERR; // the chain runs into a free cluster
        res = put_fat(fs, clst, 0);
        if (res != FR_OK) return res;
        if (fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
        if (nxt >= fs->n_fatent) return FR_OK;
        clst = nxt;
    }
    return FR_INT_ERR; // a cycle
}

// A free cluster (not yet marked), 0 when the volume is full, 1 or CLUST_DISK on errors.
DWORD find_free(FATFS *fs) {
    DWORD ncl = fs->last_clst;
    for (DWORD n = 2; n < fs->n_fatent; n++) {
        ncl++;
        if (ncl >= fs->n_fatent) ncl = 2;
        DWORD v = get_fat(fs, ncl);
        if (v == CLUST_DISK || v == 1) return v;
        if (v == 0) return ncl;
    }
    return 0;
}

// Marks `ncl` as the end of a chain and links it after `clst` (when not 0).
FRESULT link_cluster(FATFS *fs, DWORD clst, DWORD ncl) {
    FRESULT res = put_fat(fs, ncl, CLUST_EOC);
    if (res == FR_OK && clst != 0) res = put_fat(fs, clst, ncl);
    if (res != FR_OK) return res;
    fs->last_clst = ncl;
    if (fs->free_clst <= fs->n_fatent - 2 && fs->free_clst > 0) fs->free_clst--;
    return FR_OK;
}

// The cluster after `clst` in its chain, allocating and linking a new one at the end (or a
// first one when `clst` is 0). 0: the volume is full; 1: damage; CLUST_DISK: device error.
DWORD stretch_chain(FATFS *fs, DWORD clst) {
    if (clst != 0) {
        DWORD nxt = get_fat(fs, clst);
        if (nxt == CLUST_DISK || nxt < 2) return nxt == 0 ? 1 : nxt;
        if (nxt < fs->n_fatent) return nxt;
    }
    DWORD ncl = find_free(fs);
    if (ncl < 2 || ncl == CLUST_DISK) return ncl;
    FRESULT res = link_cluster(fs, clst, ncl);
    if (res != FR_OK) return res == FR_DISK_ERR ? CLUST_DISK : 1;
    return ncl;
}

// Clears a cluster on the device, through the window.
FRESULT clear_cluster(FATFS *fs, DWORD clst) {
    FRESULT res = sync_window(fs);
    if (res != FR_OK) return res;
    LBA_t sect = clust2sect(fs, clst);
    memset(fs->win, 0, SS);
    fs->winsect = sect;
    for (UINT i = 0; i < fs->csize; i++) {
        if (disk_write(fs->drv, fs->win, sect + i, 1) != RES_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// ---- volume ----------------------------------------------------------------------------------

// The device's status bits after IOCTL_INIT or IOCTL_STATUS; a failed request counts as not
// initialised.
DSTATUS device_status(FATFS *fs, BYTE cmd) {
    DSTATUS st = 0;
    if (disk_ioctl(fs->drv, cmd, &st) != RES_OK) return STA_NOINIT;
    return st;
}

enum BootKind { BOOT_FAT, BOOT_OTHER, BOOT_NONE, BOOT_ERROR };

// What sector `sect` holds: a FAT12/16 boot sector, another boot record (a partition table or
// a FAT32/exFAT boot sector), or nothing usable.
BootKind check_boot(FATFS *fs, LBA_t sect) {
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    if (move_window(fs, sect) != FR_OK) return BOOT_ERROR;
    const BYTE *b = fs->win;
    if (ld_word(b + BS_55AA) != 0xAA55) return BOOT_NONE;
    if ((b[BS_JmpBoot] == 0xEB && b[2] == 0x90) || b[BS_JmpBoot] == 0xE9) {
        if (ld_word(b + BPB_BytsPerSec) == SS && ld_word(b + BPB_RootEntCnt) != 0 &&
            ld_word(b + BPB_FATSz16) != 0) {
            return BOOT_FAT;
        }
    }
    return BOOT_OTHER;
}

FRESULT mount_volume(FATFS *fs) {
    if (fs->fs_type != 0) return FR_OK;
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    if (device_status(fs, IOCTL_INIT) & STA_NOINIT) return FR_NOT_READY;
    DWORD devsize = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &devsize) != RES_OK) devsize = 0;

    LBA_t base = 0;
    BootKind kind = check_boot(fs, 0);
    if (kind == BOOT_ERROR) return FR_DISK_ERR;
    if (fs->part > 4) return FR_INVALID_DRIVE;
    if (fs->part != 0 || kind != BOOT_FAT) {
        if (kind == BOOT_NONE) return FR_NO_FILESYSTEM;
        // Partition table: the chosen entry, or the first entry holding a FAT volume.
        DWORD starts[4];
        for (UINT i = 0; i < 4; i++) {
            const BYTE *pte = fs->win + MBR_Table + i * SZ_PTE;
            starts[i] = pte[4] != 0 ? ld_dword(pte + 8) : 0;
        }
        UINT first = fs->part ? fs->part - 1 : 0, last = fs->part ? fs->part : 4;
        kind = BOOT_NONE;
        for (UINT i = first; i < last && kind != BOOT_FAT; i++) {
            if (starts[i] == 0 || (devsize != 0 && starts[i] >= devsize)) continue;
            base = starts[i];
            kind = check_boot(fs, base);
            if (kind == BOOT_ERROR) return FR_DISK_ERR;
        }
        if (kind != BOOT_FAT) return FR_NO_FILESYSTEM;
    }

    const BYTE *b = fs->win;
    UINT csize = b[BPB_SecPerClus];
    UINT rsvd = ld_word(b + BPB_RsvdSecCnt);
    UINT nfats = b[BPB_NumFATs];
    UINT nroot = ld_word(b + BPB_RootEntCnt);
    DWORD fsize = ld_word(b + BPB_FATSz16);
    DWORD tot = ld_word(b + BPB_TotSec16);
    if (tot == 0) tot = ld_dword(b + BPB_TotSec32);
    if (csize == 0 || (csize & (csize - 1)) != 0 || rsvd == 0 || (nfats != 1 && nfats != 2) ||
        nroot % (SS / SZDIRE) != 0) {
        return FR_NO_FILESYSTEM;
    }
    DWORD sys = rsvd + fsize * nfats + nroot / (SS / SZDIRE);
    if (tot <= sys) return FR_NO_FILESYSTEM;
    if (devsize != 0 && (base > devsize || tot > devsize - base)) return FR_NO_FILESYSTEM;
    DWORD nclst = (tot - sys) / csize;
    if (nclst == 0 || nclst > MAX_FAT16) return FR_NO_FILESYSTEM;
    BYTE type = nclst <= MAX_FAT12 ? FS_FAT12 : FS_FAT16;
    DWORD need = type == FS_FAT12 ? ((nclst + 2) * 3 + 1) / 2 : (nclst + 2) * 2;
    if (fsize * SS < need) return FR_NO_FILESYSTEM;

    fs->csize = (BYTE)csize;
    fs->n_fats = (BYTE)nfats;
    fs->n_rootdir = (WORD)nroot;
    fs->n_fatent = nclst + 2;
    fs->fsize = fsize;
    fs->volbase = base;
    fs->volsize = tot;
    fs->fatbase = base + rsvd;
    fs->dirbase = fs->fatbase + fsize * nfats;
    fs->database = base + sys;
    fs->last_clst = 1;
    fs->free_clst = 0xFFFFFFFF;
    fs->cdir = 0;
    fs->id = ++mount_generation;
    fs->fs_type = type;
    return FR_OK;
}

FRESULT validate(const FFOBJID *obj, FATFS **rfs) {
    FATFS *fs = obj->fs;
    if (!fs || fs->fs_type == 0 || obj->id != fs->id) {
        *rfs = nullptr;
        return FR_INVALID_OBJECT;
    }
    *rfs = fs;
    return FR_OK;
}

// ---- directories -----------------------------------------------------------------------------

DWORD ld_clust(const BYTE *dir) {
    return ld_word(dir + DIR_FstClusLO);
}
void st_clust(BYTE *dir, DWORD cl) {
    st_word(dir + DIR_FstClusLO, (WORD)cl);
    st_word(dir + DIR_FstClusHI, 0);
}

BYTE *dir_entry(DIR *dp) {
    return dp->obj.fs->win + dp->dptr % SS;
}

// Positions the directory at byte offset `ofs`.
FRESULT dir_sdi(DIR *dp, DWORD ofs) {
    FATFS *fs = dp->obj.fs;
    if (ofs >= MAX_DIR || ofs % SZDIRE) return FR_INT_ERR;
    dp->dptr = ofs;
    DWORD clst = dp->obj.sclust;
    if (clst == 0) {
        if (ofs / SZDIRE >= fs->n_rootdir) return FR_INT_ERR;
        dp->clust = 0;
        dp->sect = fs->dirbase + ofs / SS;
        return FR_OK;
    }
    DWORD csz = (DWORD)fs->csize * SS;
    while (ofs >= csz) {
        clst = get_fat(fs, clst);
        if (clst == CLUST_DISK) return FR_DISK_ERR;
        if (!valid_cluster(fs, clst)) return FR_INT_ERR;
        ofs -= csz;
    }
    if (!valid_cluster(fs, clst)) return FR_INT_ERR;
    dp->clust = clst;
    dp->sect = clust2sect(fs, clst) + ofs / SS;
    return FR_OK;
}

// Moves to the next entry. At the end: FR_NO_FILE (dp->sect = 0), unless `stretch` lets a
// subdirectory grow by a cleared cluster (FR_DENIED when the volume is full or the root is).
FRESULT dir_next(DIR *dp, bool stretch) {
    FATFS *fs = dp->obj.fs;
    DWORD ofs = dp->dptr + SZDIRE;
    if (dp->sect == 0) return FR_NO_FILE;
    if (ofs >= MAX_DIR) {
        dp->sect = 0;
        return stretch ? FR_DENIED : FR_NO_FILE;
    }
    if (ofs % SS == 0) {
        if (dp->clust == 0) {
            if (ofs / SZDIRE >= fs->n_rootdir) {
                dp->sect = 0;
                return stretch ? FR_DENIED : FR_NO_FILE;
            }
            dp->sect++;
        } else if ((ofs / SS) % fs->csize != 0) {
            dp->sect++;
        } else {
            DWORD clst = get_fat(fs, dp->clust);
            if (clst == CLUST_DISK) return FR_DISK_ERR;
            if (clst <= 1) return FR_INT_ERR;
            if (clst >= fs->n_fatent) {
                if (!stretch) {
                    dp->sect = 0;
                    return FR_NO_FILE;
                }
                clst = find_free(fs);
                if (clst == 0) return FR_DENIED;
                if (clst == 1) return FR_INT_ERR;
                if (clst == CLUST_DISK) return FR_DISK_ERR;
                FRESULT res = clear_cluster(fs, clst); // cleared before it is linked
                if (res == FR_OK) res = link_cluster(fs, dp->clust, clst);
                if (res != FR_OK) return res;
            }
            dp->clust = clst;
            dp->sect = clust2sect(fs, clst);
        }
    }
    dp->dptr = ofs;
    return FR_OK;
}

// Finds `n` consecutive free entries, growing the directory when needed; leaves the directory
// positioned at the last of them.
FRESULT dir_alloc(DIR *dp, UINT n) {
    FRESULT res = dir_sdi(dp, 0);
    UINT found = 0;
    while (res == FR_OK) {
        res = move_window(dp->obj.fs, dp->sect);
        if (res != FR_OK) break;
        BYTE c = dir_entry(dp)[0];
        if (c == DDEM || c == 0) {
            if (++found == n) return FR_OK;
        } else {
            found = 0;
        }
        res = dir_next(dp, true);
    }
    if (res == FR_NO_FILE) res = FR_DENIED;
    return res;
}

// Compares a long-name entry with the part of lfnbuf it would hold (ASCII case ignored).
bool cmp_lfn(const WORD *name, const BYTE *dir) {
    if (ld_word(dir + DIR_FstClusLO) != 0) return false;
    UINT i = ((dir[0] & 0x3F) - 1) * 13;
    WORD wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WORD uc = ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            if (i > FF_MAX_LFN || up_ascii(uc) != up_ascii(name[i])) return false;
            i++;
            wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    return !((dir[0] & LLEF) && wc != 0 && i <= FF_MAX_LFN && name[i] != 0);
}

// Stores the part of a long name a long-name entry holds into lfnbuf.
bool pick_lfn(WORD *name, const BYTE *dir) {
    if (ld_word(dir + DIR_FstClusLO) != 0) return false;
    UINT i = ((dir[0] & 0x3F) - 1) * 13;
    WORD wc = 1;
    for (UINT s = 0; s < 13; s++) {
        WORD uc = ld_word(dir + lfn_offsets[s]);
        if (wc != 0) {
            if (i >= FF_MAX_LFN) return false;
            name[i++] = wc = uc;
        } else if (uc != 0xFFFF) {
            return false;
        }
    }
    if (dir[0] & LLEF) {
        if (i > FF_MAX_LFN) return false;
        name[i] = 0;
    }
    return true;
}

// Reads the next item (a file or directory, or with `vol` the volume label) from the current
// position on; the long name, when valid, lands in lfnbuf (dp->blk_ofs its first entry).
FRESULT dir_read(DIR *dp, bool vol) {
    FATFS *fs = dp->obj.fs;
    BYTE ord = 0xFF, sum = 0xFF;
    FRESULT res = FR_NO_FILE;
    while (dp->sect) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        const BYTE *dir = dir_entry(dp);
        BYTE c = dir[0];
        if (c == 0) {
            res = FR_NO_FILE;
            break;
        }
        BYTE a = dir[DIR_Attr] & AM_MASK;
        if (c == DDEM || (c == '.' && !vol) || (a != AM_LFN && ((a & AM_VOL) != 0) != vol)) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dir[LDIR_Chksum];
                c &= (BYTE)~LLEF;
                ord = c;
                dp->blk_ofs = dp->dptr;
            }
            ord = (c == ord && sum == dir[LDIR_Chksum] && pick_lfn(lfnbuf, dir)) ? ord - 1 : 0xFF;
        } else {
            if (ord != 0 || sum != sfn_sum(dir)) dp->blk_ofs = 0xFFFFFFFF;
            memcpy(dp->fn, dir, 11);
            return FR_OK;
        }
        res = dir_next(dp, false);
        if (res != FR_OK) break;
    }
    dp->sect = 0;
    return res;
}

// Finds the entry named by dp->fn / lfnbuf (from create_name) from the start of the directory.
// dp->blk_ofs tells where the found item's long-name entries start (0xFFFFFFFF: it has none).
FRESULT dir_find(DIR *dp) {
    FATFS *fs = dp->obj.fs;
    FRESULT res = dir_sdi(dp, 0);
    if (res != FR_OK) return res;
    BYTE ord = 0xFF, sum = 0xFF;
    bool named = false; // the long-name entries so far match the name sought
    const bool use_lfn = !(dp->fn[11] & NS_DOT);
    dp->blk_ofs = 0xFFFFFFFF;
    do {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) return res;
        const BYTE *dir = dir_entry(dp);
        BYTE c = dir[0];
        if (c == 0) return FR_NO_FILE;
        BYTE a = dir[DIR_Attr] & AM_MASK;
        if (c == DDEM || (a != AM_LFN && (a & AM_VOL))) {
            ord = 0xFF;
        } else if (a == AM_LFN) {
            if (c & LLEF) {
                sum = dir[LDIR_Chksum];
                c &= (BYTE)~LLEF;
                ord = c;
                dp->blk_ofs = dp->dptr;
                named = use_lfn;
            }
            if (c == ord && c != 0 && sum == dir[LDIR_Chksum]) {
                if (named && !cmp_lfn(lfnbuf, dir)) named = false;
                ord--;
            } else {
                ord = 0xFF;
            }
        } else {
            bool belongs = ord == 0 && sum == sfn_sum(dir);
            if (!belongs) dp->blk_ofs = 0xFFFFFFFF;
            if (belongs && named) return FR_OK;
            if (!(dp->fn[11] & NS_LOSS) && memcmp(dir, dp->fn, 11) == 0) return FR_OK;
            ord = 0xFF;
        }
        res = dir_next(dp, false);
    } while (res == FR_OK);
    return res;
}

// Whether an 8.3 name is used in the directory.
FRESULT sfn_used(DIR *dp, const BYTE *fn, bool *used) {
    FRESULT res = dir_sdi(dp, 0);
    *used = false;
    while (res == FR_OK) {
        res = move_window(dp->obj.fs, dp->sect);
        if (res != FR_OK) return res;
        const BYTE *dir = dir_entry(dp);
        if (dir[0] == 0) return FR_OK;
        if (dir[0] != DDEM && (dir[DIR_Attr] & AM_MASK) != AM_LFN && memcmp(dir, fn, 11) == 0) {
            *used = true;
            return FR_OK;
        }
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_OK : res;
}

// Gives a lossy 8.3 name a numeric tail ("NAME~N") not yet used in the directory.
// The first tries are ~1 to ~4; after that the number comes from a hash of the long name, so
// that many similar names do not each cost a scan per number already taken.
FRESULT make_unique_sfn(DIR *dp) {
    BYTE fn[11];
    DWORD hash = 0;
    for (UINT i = 0; lfnbuf[i]; i++)
        hash = hash * 31 + lfnbuf[i];
    for (UINT n = 1; n <= 100; n++) {
        memcpy(fn, dp->fn, 11);
        char tail[8];
        UINT t = sizeof tail;
        DWORD num = n <= 4 ? n : 5 + (hash + n * 7919u) % 99995u;
        for (DWORD v = num; v; v /= 10)
            tail[--t] = (char)('0' + v % 10);
        tail[--t] = '~';
        UINT tl = sizeof tail - t;
        UINT j = 0;
        while (j < 8 && fn[j] != ' ' && j + tl < 8)
            j++;
        memcpy(fn + j, tail + t, tl);
        for (j += tl; j < 8; j++)
            fn[j] = ' ';
        bool used;
        FRESULT res = sfn_used(dp, fn, &used);
        if (res != FR_OK) return res;
        if (!used) {
            memcpy(dp->fn, fn, 11);
            return FR_OK;
        }
    }
    return FR_DENIED;
}

// Creates the entries for the name in dp->fn / lfnbuf; the 8.3 entry is cleared except for its
// name and case bits, and the window holds it (dp at it). The long-name entries are written
// before the 8.3 entry they belong to.
FRESULT dir_register(DIR *dp) {
    FATFS *fs = dp->obj.fs;
    BYTE flags = dp->fn[11];
    if (flags & (NS_DOT | NS_NONAME)) return FR_INVALID_NAME;
    FRESULT res;
    if (flags & NS_LOSS) {
        res = make_unique_sfn(dp);
        if (res != FR_OK) return res;
    }
    UINT nlfn = 0;
    if (flags & NS_LFN) {
        UINT len = 0;
        while (lfnbuf[len])
            len++;
        nlfn = (len + 12) / 13;
    }
    res = dir_alloc(dp, nlfn + 1);
    if (res != FR_OK) return res;
    // Slots of deleted entries still hold their old fields. A sector write cut after a new
    // name but before the fields behind it would bring an old cluster back to life, so such
    // slots are wiped (and stay deleted) on the device first.
    DWORD last = dp->dptr;
    res = dir_sdi(dp, last - nlfn * SZDIRE);
    bool wiped = false;
    for (UINT k = 0; res == FR_OK && k <= nlfn; k++) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        BYTE *dir = dir_entry(dp);
        bool stale = false;
        for (UINT i = 1; i < SZDIRE; i++)
            stale |= dir[i] != 0;
        if (stale) {
            memset(dir, 0, SZDIRE);
            dir[0] = DDEM;
            fs->wflag = 1;
            wiped = true;
        }
        if (k < nlfn) res = dir_next(dp, false);
    }
    if (res == FR_OK && wiped) res = sync_window(fs);
    if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    if (nlfn) {
        res = dir_sdi(dp, last - nlfn * SZDIRE);
        BYTE sum = sfn_sum(dp->fn);
        for (UINT ord = nlfn; res == FR_OK && ord > 0; ord--) {
            res = move_window(fs, dp->sect);
            if (res != FR_OK) break;
            BYTE *dir = dir_entry(dp);
            memset(dir, 0, SZDIRE);
            dir[0] = (BYTE)(ord | (ord == nlfn ? LLEF : 0));
            dir[DIR_Attr] = AM_LFN;
            dir[LDIR_Type] = 0;
            dir[LDIR_Chksum] = sum;
            UINT i = (ord - 1) * 13;
            WORD wc = 1;
            for (UINT s = 0; s < 13; s++) {
                if (wc != 0xFFFF) wc = lfnbuf[i++];
                st_word(dir + lfn_offsets[s], wc);
                if (wc == 0) wc = 0xFFFF;
            }
            fs->wflag = 1;
            res = dir_next(dp, false);
        }
        if (res != FR_OK) return res == FR_NO_FILE ? FR_INT_ERR : res;
    }
    res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    BYTE *dir = dir_entry(dp);
    memset(dir, 0, SZDIRE);
    memcpy(dir, dp->fn, 11);
    dir[DIR_NTres] = flags & (NS_BODY | NS_EXT);
    fs->wflag = 1;
    dp->blk_ofs = nlfn ? dp->dptr - nlfn * SZDIRE : 0xFFFFFFFF;
    return FR_OK;
}

// Marks the current item's entries (long-name entries and the 8.3 entry) deleted. The 8.3
// entry goes first, so a cut leaves at worst unattached long-name entries.
FRESULT dir_remove(DIR *dp) {
    FATFS *fs = dp->obj.fs;
    DWORD last = dp->dptr;
    FRESULT res = move_window(fs, dp->sect);
    if (res != FR_OK) return res;
    dir_entry(dp)[0] = DDEM;
    fs->wflag = 1;
    if (dp->blk_ofs == 0xFFFFFFFF || dp->blk_ofs >= last) return FR_OK;
    res = dir_sdi(dp, dp->blk_ofs);
    while (res == FR_OK && dp->dptr < last) {
        res = move_window(fs, dp->sect);
        if (res != FR_OK) break;
        dir_entry(dp)[0] = DDEM;
        fs->wflag = 1;
        res = dir_next(dp, false);
    }
    return res == FR_NO_FILE ? FR_INT_ERR : res;
}

// Fills a FILINFO from the current item (dp->fn, lfnbuf when dp->blk_ofs is set).
void get_fileinfo(DIR *dp, FILINFO *fno) {
    const BYTE *dir = dir_entry(dp);
    // The 8.3 name as text, with its case bits.
    TCHAR sfn[FF_SFN_BUF + 1];
    TCHAR sfn_cased[FF_SFN_BUF * 3 + 1];
    UINT n = 0, nc = 0;
    for (UINT i = 0; i < 11; i++) {
        BYTE c = dir[i];
        if (c == ' ') continue;
        if (i == 0 && c == 0x05) c = DDEM;
        if (i == 8) {
            sfn[n++] = '.';
            sfn_cased[nc++] = '.';
        }
        BYTE nt = dir[DIR_NTres];
        DWORD u = c < 0x80 ? c : cp437[c - 0x80];
        DWORD lu = (c >= 'A' && c <= 'Z' && (nt & (i < 8 ? NT_LBODY : NT_LEXT))) ? c + 0x20 : u;
        sfn[n++] = c < 0x80 ? (TCHAR)c : '?';
        nc += put_utf8(lu, sfn_cased + nc, sizeof sfn_cased - 1 - nc);
    }
    sfn[n] = 0;
    sfn_cased[nc] = 0;

    fno->fname[0] = 0;
    if (dp->blk_ofs != 0xFFFFFFFF) {
        UINT o = 0;
        bool ok = true;
        for (UINT i = 0; lfnbuf[i] && ok; i++) {
            DWORD c = lfnbuf[i];
            if (c >= 0xD800 && c <= 0xDBFF && lfnbuf[i + 1] >= 0xDC00 && lfnbuf[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (lfnbuf[++i] - 0xDC00);
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                ok = false;
                break;
            }
            UINT k = put_utf8(c, fno->fname + o, FF_LFN_BUF - o);
            if (k == 0) ok = false;
            o += k;
        }
        fno->fname[ok ? o : 0] = 0;
    }
    if (fno->fname[0]) {
        memcpy(fno->altname, sfn, n + 1);
    } else {
        UINT k = nc < FF_LFN_BUF ? nc : FF_LFN_BUF;
        memcpy(fno->fname, sfn_cased, k);
        fno->fname[k] = 0;
        fno->altname[0] = 0;
    }
    fno->fattrib = dir[DIR_Attr] & AM_MASK;
    fno->fsize = (dir[DIR_Attr] & AM_DIR) ? 0 : ld_dword(dir + DIR_FileSize);
    fno->ftime = ld_word(dir + DIR_ModTime);
    fno->fdate = ld_word(dir + DIR_ModTime + 2);
}

// Reads one path segment into lfnbuf and dp->fn (8.3 form, status in fn[11]); advances *path.
FRESULT create_name(DIR *dp, const TCHAR **path) {
    const TCHAR *p = *path;
    UINT len = 0;
    for (;;) {
        DWORD c = get_utf8(&p);
        if (c == 0xFFFFFFFF) return FR_INVALID_NAME;
        if (c == 0 || c == '/' || c == '\\') {
            p--; // the separator or terminator is not part of the name
            break;
        }
        if (c < 0x20 || c == 0x7F || (c < 0x80 && strchr("*:<>|\"?", (int)c))) {
            return FR_INVALID_NAME;
        }
        if (c >= 0x10000) {
            if (len + 2 > FF_MAX_LFN) return FR_INVALID_NAME;
            c -= 0x10000;
            lfnbuf[len++] = (WORD)(0xD800 | c >> 10);
            c = 0xDC00 | (c & 0x3FF);
        }
        if (len >= FF_MAX_LFN) return FR_INVALID_NAME;
        lfnbuf[len++] = (WORD)c;
    }
    while (*p == '/' || *p == '\\')
        p++;
    *path = p;
    BYTE last = *p == 0 ? NS_LAST : 0;
    memset(dp->fn, ' ', 11);

    // "." and "..".
    if ((len == 1 && lfnbuf[0] == '.') || (len == 2 && lfnbuf[0] == '.' && lfnbuf[1] == '.')) {
        lfnbuf[len] = 0;
        dp->fn[0] = '.';
        if (len == 2) dp->fn[1] = '.';
        dp->fn[11] = NS_DOT | last;
        return FR_OK;
    }
    // Trailing dots and spaces are not part of a name.
    while (len > 0 && (lfnbuf[len - 1] == ' ' || lfnbuf[len - 1] == '.'))
        len--;
    if (len == 0) return FR_INVALID_NAME;
    lfnbuf[len] = 0;

    BYTE flags = 0;
    UINT si = 0;
    while (lfnbuf[si] == ' ' || lfnbuf[si] == '.')
        si++; // leading ones are dropped in 8.3
    if (si > 0) flags |= NS_LOSS | NS_LFN;
    UINT dot = len; // the last dot (after the leading ones) starts the extension
    for (UINT k = len; k > si; k--) {
        if (lfnbuf[k - 1] == '.') {
            dot = k - 1;
            break;
        }
    }
    BYTE cases = 0; // bit 0/1: upper/lower case in the body; bit 2/3: in the extension
    for (UINT part = 0; part < 2; part++) {
        UINT k = part ? dot + 1 : si, end = part ? len : dot, i = part ? 8 : 0, ni = part ? 11 : 8;
        for (; k < end; k++) {
            WORD c = lfnbuf[k];
            if (c == ' ' || c == '.') {
                flags |= NS_LOSS | NS_LFN;
                continue;
            }
            if (i >= ni) {
                flags |= NS_LOSS | NS_LFN;
                break;
            }
            if (c >= 0x80 || strchr("+,;=[]", c)) {
                c = '_';
                flags |= NS_LOSS | NS_LFN;
            } else if (c >= 'A' && c <= 'Z') {
                cases |= (BYTE)(1 << part * 2);
            } else if (c >= 'a' && c <= 'z') {
                cases |= (BYTE)(2 << part * 2);
                c -= 0x20;
            }
            dp->fn[i++] = (BYTE)c;
        }
    }
    if (dp->fn[0] == ' ') {
        // Nothing usable for the 8.3 body (e.g. "~~" or an extension only): make one up.
        dp->fn[0] = '_';
        flags |= NS_LOSS | NS_LFN;
    }
    if (dp->fn[0] == DDEM) dp->fn[0] = 0x05;
    if ((cases & 3) == 3 || (cases & 12) == 12) flags |= NS_LFN; // mixed case
    if (!(flags & NS_LFN)) {
        if ((cases & 3) == 2) flags |= NS_BODY;
        if ((cases & 12) == 8) flags |= NS_EXT;
    }
    dp->fn[11] = flags | last;
    return FR_OK;
}

// Walks `path` from the root or the current directory. On success dp is at the entry of the
// last segment, or dp->fn[11] has NS_NONAME when the path names a directory itself (then
// dp->obj.sclust is that directory). FR_NO_FILE: the last segment is missing (dp holds it, the
// parent directory open); FR_NO_PATH: a directory on the way is missing.
FRESULT follow_path(DIR *dp, const TCHAR *path) {
    FATFS *fs = dp->obj.fs;
    if (*path == '/' || *path == '\\') {
        while (*path == '/' || *path == '\\')
            path++;
        dp->obj.sclust = 0;
    } else {
        dp->obj.sclust = fs->cdir;
    }
    dp->blk_ofs = 0xFFFFFFFF;
    if (*path == 0) {
        dp->fn[11] = NS_NONAME;
        return dir_sdi(dp, 0);
    }
    for (UINT depth = 0;; depth++) {
        if (depth > 128) return FR_INVALID_NAME;
        FRESULT res = create_name(dp, &path);
        if (res != FR_OK) return res;
        BYTE ns = dp->fn[11];
        if ((ns & NS_DOT) && dp->obj.sclust == 0) {
            // "." and ".." of the root are the root itself.
            if (ns & NS_LAST) {
                dp->fn[11] = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            continue;
        }
        res = dir_find(dp);
        if (res != FR_OK) {
            if (res == FR_NO_FILE && !(ns & NS_LAST)) res = FR_NO_PATH;
            return res;
        }
        const BYTE *dir = dir_entry(dp);
        if (ns & NS_LAST) {
            if (ns & NS_DOT) { // "x/." or "x/..": the directory itself
                DWORD cl = ld_clust(dir);
                if (cl != 0 && !valid_cluster(fs, cl)) return FR_INT_ERR;
                dp->obj.sclust = cl;
                dp->fn[11] = NS_NONAME;
                return dir_sdi(dp, 0);
            }
            return FR_OK;
        }
        if (!(dir[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
        DWORD cl = ld_clust(dir);
        if (cl != 0 && !valid_cluster(fs, cl)) return FR_INT_ERR;
        if (cl == 0 && !(ns & NS_DOT)) return FR_INT_ERR; // only ".." may point at the root
        dp->obj.sclust = cl;
    }
}

void init_dir(DIR *dp, FATFS *fs) {
    memset(dp, 0, sizeof *dp);
    dp->obj.fs = fs;
    dp->obj.id = fs->id;
}

FRESULT writable(FATFS *fs) {
    return (device_status(fs, IOCTL_STATUS) & STA_PROTECT) ? FR_WRITE_PROTECTED : FR_OK;
}

// Sets the times of an 8.3 entry to now (creation too when `created`).
void stamp(BYTE *dir, bool created) {
    DWORD t = get_fattime();
    if (created) {
        st_dword(dir + DIR_CrtTime, t);
        dir[DIR_CrtTime10] = 0;
    }
    st_dword(dir + DIR_ModTime, t);
    st_word(dir + DIR_LstAccDate, (WORD)(t >> 16));
}

// The first cluster of a subdirectory's parent, read from its ".." entry.
FRESULT parent_of(FATFS *fs, DWORD clst, DWORD *parent) {
    if (!valid_cluster(fs, clst)) return FR_INT_ERR;
    FRESULT res = move_window(fs, clust2sect(fs, clst));
    if (res != FR_OK) return res;
    const BYTE *dir = fs->win + SZDIRE;
    if (memcmp(dir, "..         ", 11) != 0) return FR_INT_ERR;
    *parent = ld_clust(dir);
    if (*parent != 0 && !valid_cluster(fs, *parent)) return FR_INT_ERR;
    return FR_OK;
}

} // namespace

// ---- volume calls ----------------------------------------------------------------------------

FRESULT f_mount(FATFS *fs) {
    if (!fs) return FR_INVALID_OBJECT;
    fs->fs_type = 0;
    return mount_volume(fs);
}

FRESULT f_umount(FATFS *fs) {
    if (!fs) return FR_INVALID_OBJECT;
    FRESULT res = fs->fs_type ? sync_window(fs) : FR_OK;
    fs->fs_type = 0;
    return res;
}

FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len) {
    if (!fs || !work || len < SS) return FR_INVALID_PARAMETER;
    if (!(opt & FM_FAT)) return FR_MKFS_ABORTED;
    if (au % SS || (au / SS & (au / SS - 1)) || au / SS > 128) return FR_INVALID_PARAMETER;
    fs->fs_type = 0;
    fs->wflag = 0;
    fs->winsect = NO_SECTOR;
    DSTATUS st = device_status(fs, IOCTL_INIT);
    if (st & STA_NOINIT) return FR_NOT_READY;
    if (st & STA_PROTECT) return FR_WRITE_PROTECTED;
    DWORD devsize = 0;
    if (disk_ioctl(fs->drv, GET_SECTOR_COUNT, &devsize) != RES_OK || devsize == 0) {
        return FR_DISK_ERR;
    }
    BYTE *buf = (BYTE *)work;

    // Where the volume goes: the whole device, or the chosen (or first) partition.
    LBA_t base = 0, tot = devsize;
    if (!(opt & FM_SFD)) {
        if (disk_read(fs->drv, buf, 0, 1) != RES_OK) return FR_DISK_ERR;
        bool mbr = ld_word(buf + BS_55AA) == 0xAA55 && !(buf[0] == 0xEB || buf[0] == 0xE9);
        if (fs->part > 4) return FR_INVALID_DRIVE;
        if (mbr || fs->part != 0) {
            if (!mbr) return FR_MKFS_ABORTED; // no partition table to format into
            UINT first = fs->part ? fs->part - 1 : 0, last = fs->part ? fs->part : 4;
            tot = 0;
            for (UINT i = first; i < last && tot == 0; i++) {
                const BYTE *pte = buf + MBR_Table + i * SZ_PTE;
                if (pte[4] == 0) continue;
                base = ld_dword(pte + 8);
                tot = ld_dword(pte + 12);
            }
            if (tot == 0 || base == 0 || base >= devsize) return FR_MKFS_ABORTED;
            if (tot > devsize - base) tot = devsize - base;
        }
    }

    // Geometry: one reserved sector, two FATs, 512 root entries (fewer on a tiny volume), and
    // the smallest cluster that keeps the count within FAT16.
    UINT nroot = 512;
    while (nroot > 16 && nroot / (SS / SZDIRE) * 8 > tot)
        nroot /= 2;
    const UINT rsvd = 1, nfats = 2, rootsec = nroot / (SS / SZDIRE);
    UINT csize = au ? au / SS : 1;
    DWORD fsize = 0, nclst = 0;
    BYTE type = 0;
    for (;;) {
        if (tot <= rsvd + rootsec + nfats + csize) return FR_MKFS_ABORTED;
        for (fsize = 1;; fsize++) {
            if (tot < rsvd + rootsec + nfats * fsize + csize) {
                nclst = 0;
                break;
            }
            nclst = (tot - rsvd - rootsec - nfats * fsize) / csize;
            type = nclst <= MAX_FAT12 ? FS_FAT12 : FS_FAT16;
            DWORD need = type == FS_FAT12 ? ((nclst + 2) * 3 + 1) / 2 : (nclst + 2) * 2;
            if ((need + SS - 1) / SS <= fsize) break;
        }
        if (nclst == 0) return FR_MKFS_ABORTED;
        if (nclst <= MAX_FAT16) break;
        if (au || csize >= 128) return FR_MKFS_ABORTED;
        csize *= 2;
    }
    // Keep clear of the cluster counts where readers disagree on the type.
    if ((nclst > MAX_FAT12 - 8 && nclst < MAX_FAT12 + 8) || nclst > MAX_FAT16 - 8) {
        return FR_MKFS_ABORTED;
    }

    // The old boot sector goes first, then the FATs and root directory; the new boot sector,
    // written last, makes the volume valid.
    memset(buf, 0, SS);
    if (disk_write(fs->drv, buf, base, 1) != RES_OK) return FR_DISK_ERR;
    LBA_t fatbase = base + rsvd;
    for (UINT f = 0; f < nfats; f++) {
        for (DWORD s = 0; s < fsize; s++) {
            memset(buf, 0, SS);
            if (s == 0) {
                buf[0] = 0xF8;
                buf[1] = 0xFF;
                buf[2] = 0xFF;
                if (type == FS_FAT16) buf[3] = 0xFF;
            }
            if (disk_write(fs->drv, buf, fatbase + f * fsize + s, 1) != RES_OK) {
                return FR_DISK_ERR;
            }
        }
    }
    memset(buf, 0, SS);
    for (UINT s = 0; s < rootsec; s++) {
        if (disk_write(fs->drv, buf, fatbase + nfats * fsize + s, 1) != RES_OK) {
            return FR_DISK_ERR;
        }
    }
    memset(buf, 0, SS);
    buf[BS_JmpBoot] = 0xEB;
    buf[1] = 0x3C;
    buf[2] = 0x90;
    memcpy(buf + BS_OEMName, "KESTREL ", 8);
    st_word(buf + BPB_BytsPerSec, SS);
    buf[BPB_SecPerClus] = (BYTE)csize;
    st_word(buf + BPB_RsvdSecCnt, rsvd);
    buf[BPB_NumFATs] = nfats;
    st_word(buf + BPB_RootEntCnt, (WORD)nroot);
    if (tot < 0x10000)
        st_word(buf + BPB_TotSec16, (WORD)tot);
    else
        st_dword(buf + BPB_TotSec32, tot);
    buf[BPB_Media] = 0xF8;
    st_word(buf + BPB_FATSz16, (WORD)fsize);
    st_word(buf + BPB_SecPerTrk, 63);
    st_word(buf + BPB_NumHeads, 255);
    st_dword(buf + BPB_HiddSec, base);
    buf[BS_DrvNum] = 0x80;
    buf[BS_BootSig] = 0x29;
    st_dword(buf + BS_VolID, make_volid());
    memcpy(buf + BS_VolLab, "NO NAME    ", 11);
    memcpy(buf + BS_FilSysType, type == FS_FAT12 ? "FAT12   " : "FAT16   ", 8);
    buf[62] = 0xEB; // boot code: spin
    buf[63] = 0xFE;
    st_word(buf + BS_55AA, 0xAA55);
    if (disk_write(fs->drv, buf, base, 1) != RES_OK) return FR_DISK_ERR;
    if (disk_ioctl(fs->drv, CTRL_SYNC, nullptr) != RES_OK) return FR_DISK_ERR;
    return FR_OK;
}

namespace {

// The volume label's characters: printable ASCII (upper-cased) minus those a name forbids.
FRESULT make_label(const TCHAR *label, BYTE *out) {
    memset(out, ' ', 11);
    UINT n = 0;
    for (const TCHAR *p = label; *p;) {
        DWORD c = get_utf8(&p);
        if (c == 0xFFFFFFFF || c < 0x20 || c >= 0x7F || strchr("\"*+,./:;<=>?[\\]|", (int)c)) {
            return FR_INVALID_NAME;
        }
        if (n >= 11) return FR_INVALID_NAME;
        out[n++] = (BYTE)up_ascii((WORD)c);
    }
    if (out[0] == ' ' && n > 0) return FR_INVALID_NAME;
    return FR_OK;
}

} // namespace

FRESULT f_setlabel(FATFS *fs, const TCHAR *label) {
    if (!fs || !label) return FR_INVALID_PARAMETER;
    FRESULT res = mount_volume(fs);
    if (res == FR_OK) res = writable(fs);
    if (res != FR_OK) return res;
    BYTE lab[11];
    res = make_label(label, lab);
    if (res != FR_OK) return res;
    bool empty = lab[0] == ' ';

    DIR dj;
    init_dir(&dj, fs);
    res = dir_sdi(&dj, 0);
    if (res == FR_OK) res = dir_read(&dj, true);
    if (res == FR_OK) {
        BYTE *dir = dir_entry(&dj);
        if (empty) {
            dir[0] = DDEM;
        } else {
            memcpy(dir, lab, 11);
            stamp(dir, false);
        }
        fs->wflag = 1;
    } else if (res == FR_NO_FILE) {
        res = FR_OK;
        if (!empty) {
            res = dir_alloc(&dj, 1);
            if (res == FR_OK) {
                BYTE *dir = dir_entry(&dj);
                memset(dir, 0, SZDIRE);
                memcpy(dir, lab, 11);
                dir[DIR_Attr] = AM_VOL;
                stamp(dir, true);
                fs->wflag = 1;
            }
        }
    }
    // The boot sector carries a copy.
    if (res == FR_OK) res = move_window(fs, fs->volbase);
    if (res == FR_OK) {
        memcpy(fs->win + BS_VolLab, empty ? (const BYTE *)"NO NAME    " : lab, 11);
        fs->wflag = 1;
        res = sync_fs(fs);
    }
    return res;
}

FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn) {
    if (!fs) return FR_INVALID_PARAMETER;
    FRESULT res = mount_volume(fs);
    if (res != FR_OK) return res;
    if (label) {
        DIR dj;
        init_dir(&dj, fs);
        label[0] = 0;
        res = dir_sdi(&dj, 0);
        if (res == FR_OK) res = dir_read(&dj, true);
        if (res == FR_OK) {
            const BYTE *dir = dir_entry(&dj);
            UINT n = 0;
            for (UINT i = 0; i < 11; i++)
                label[n++] = dir[i] < 0x80 ? (TCHAR)dir[i] : '?';
            while (n > 0 && label[n - 1] == ' ')
                n--;
            label[n] = 0;
        } else if (res == FR_NO_FILE) {
            res = FR_OK;
        }
        if (res != FR_OK) return res;
    }
    if (vsn) {
        res = move_window(fs, fs->volbase);
        if (res != FR_OK) return res;
        *vsn = ld_dword(fs->win + BS_VolID);
    }
    return FR_OK;
}

FRESULT f_getfree(FATFS *fs, DWORD *nclst) {
    if (!fs || !nclst) return FR_INVALID_PARAMETER;
    FRESULT res = mount_volume(fs);
    if (res != FR_OK) return res;
    if (fs->free_clst > fs->n_fatent - 2) {
        DWORD n = 0;
        for (DWORD c = 2; c < fs->n_fatent; c++) {
            DWORD v = get_fat(fs, c);
            if (v == CLUST_DISK) return FR_DISK_ERR;
            if (v == 0) n++;
        }
        fs->free_clst = n;
    }
    *nclst = fs->free_clst;
    return FR_OK;
}

// ---- files -----------------------------------------------------------------------------------

FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode) {
    if (!fp) return FR_INVALID_OBJECT;
    fp->obj.fs = nullptr;
    if (!fs || !path) return FR_INVALID_PARAMETER;
    const bool append = (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND;
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS;
    FRESULT res = mount_volume(fs);
    if (res == FR_OK && (mode & (FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS))) {
        res = writable(fs);
    }
    if (res != FR_OK) return res;
    DIR dj;
    init_dir(&dj, fs);
    res = follow_path(&dj, path);
    if (res == FR_OK && (dj.fn[11] & NS_NONAME)) res = FR_INVALID_NAME;

    DWORD cl = 0;
    bool created = false;
    if (mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW)) {
        if (res == FR_NO_FILE) {
            res = dir_register(&dj);
            if (res == FR_OK) {
                BYTE *dir = dir_entry(&dj);
                dir[DIR_Attr] = AM_ARC;
                stamp(dir, true);
                fs->wflag = 1;
                res = sync_window(fs);
                created = true;
            }
        } else if (res == FR_OK) {
            const BYTE *dir = dir_entry(&dj);
            if (dir[DIR_Attr] & (AM_RDO | AM_DIR))
                res = FR_DENIED;
            else if (mode & FA_CREATE_NEW)
                res = FR_EXIST;
        }
        if (res == FR_OK && !created && (mode & FA_CREATE_ALWAYS)) {
            // Overwrite: the entry forgets the chain before the chain is freed.
            BYTE *dir = dir_entry(&dj);
            cl = ld_clust(dir);
            st_clust(dir, 0);
            st_dword(dir + DIR_FileSize, 0);
            dir[DIR_Attr] = AM_ARC;
            stamp(dir, false);
            fs->wflag = 1;
            res = sync_window(fs);
            if (res == FR_OK && cl != 0) {
                LBA_t sect = dj.sect;
                if (valid_cluster(fs, cl)) res = remove_chain(fs, cl, 0);
                if (res == FR_OK) res = sync_window(fs);
                fs->last_clst = cl - 1;
                if (res == FR_OK) res = move_window(fs, sect);
            }
        }
    } else if (res == FR_OK) {
        const BYTE *dir = dir_entry(&dj);
        if (dir[DIR_Attr] & AM_DIR)
            res = FR_NO_FILE;
        else if ((mode & FA_WRITE) && (dir[DIR_Attr] & AM_RDO))
            res = FR_DENIED;
    }
    if (res != FR_OK) return res;

    const BYTE *dir = dir_entry(&dj);
    memset(fp, 0, sizeof *fp);
    fp->obj.fs = fs;
    fp->obj.id = fs->id;
    fp->obj.attr = dir[DIR_Attr];
    fp->obj.sclust = ld_clust(dir);
    fp->obj.objsize = ld_dword(dir + DIR_FileSize);
    fp->flag = mode & (FA_READ | FA_WRITE);
    if (created || (mode & FA_CREATE_ALWAYS)) fp->flag |= FA_MODIFIED;
    fp->dir_sect = dj.sect;
    fp->dir_ofs = (WORD)(dj.dptr % SS);
    if (fp->obj.sclust != 0 && !valid_cluster(fs, fp->obj.sclust)) fp->err = FR_INT_ERR;
    if (fp->obj.sclust == 0 && fp->obj.objsize != 0) fp->err = FR_INT_ERR;
    if (append && !fp->err) {
        res = f_lseek(fp, fp->obj.objsize);
        if (res != FR_OK) fp->obj.fs = nullptr;
    }
    return res;
}

namespace {

// The cluster holding byte `ofs` of the file, from its fast-seek map (0: not in the map).
DWORD clmt_clust(const FIL *fp, FSIZE_t ofs) {
    const DWORD *tbl = fp->cltbl + 1;
    DWORD cl = ofs / SS / fp->obj.fs->csize;
    for (;;) {
        DWORD ncl = *tbl++;
        if (ncl == 0) return 0;
        if (cl < ncl) break;
        cl -= ncl;
        tbl++;
    }
    return cl + *tbl;
}

// The cluster after `clst` in a file's chain, counting a held-back link (see file_stretch).
DWORD file_next(FIL *fp, FATFS *fs, DWORD clst) {
    if (clst != 0 && clst == fp->link_from) return fp->link_to;
    return get_fat(fs, clst);
}

// The next cluster of a file being read or extended: from its start, its map or the FAT.
DWORD next_cluster(FIL *fp, FATFS *fs) {
    if (fp->fptr == 0) return fp->obj.sclust;
    if (fp->cltbl) return clmt_clust(fp, fp->fptr);
    return file_next(fp, fs, fp->clust);
}

// The cluster after `clst` in a file's chain, allocating one at its end. Lengthening a chain
// the directory entry already reaches would, on the device, make the chain longer than the
// recorded size until f_sync; so that link is held back in the FIL and written by f_sync just
// before the new size, and until then the new clusters are only marked (unreachable after a
// cut). A chain started in this session is linked at once: nothing reaches it yet.
DWORD file_stretch(FIL *fp, FATFS *fs, DWORD clst) {
    if (clst == 0) {
        DWORD ncl = stretch_chain(fs, 0);
        if (valid_cluster(fs, ncl)) fp->flag |= FA_NEWCHAIN;
        return ncl;
    }
    if (clst == fp->link_from) return fp->link_to;
    if (fp->link_from != 0 || (fp->flag & FA_NEWCHAIN)) return stretch_chain(fs, clst);
    DWORD nxt = get_fat(fs, clst);
    if (nxt == CLUST_DISK || nxt < 2) return nxt == 0 ? 1 : nxt;
    if (nxt < fs->n_fatent) return nxt;
    DWORD ncl = find_free(fs);
    if (ncl < 2 || ncl == CLUST_DISK) return ncl;
    FRESULT res = link_cluster(fs, 0, ncl);
    if (res != FR_OK) return res == FR_DISK_ERR ? CLUST_DISK : 1;
    fp->link_from = clst;
    fp->link_to = ncl;
    return ncl;
}

FRESULT file_abort(FIL *fp, FRESULT res) {
    fp->err = (BYTE)res;
    return res;
}

} // namespace

FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br) {
    FATFS *fs;
    if (br) *br = 0;
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_READ)) return FR_DENIED;
    if (!br || (!buff && btr)) return FR_INVALID_PARAMETER;
    BYTE *out = (BYTE *)buff;
    FSIZE_t remain = fp->obj.objsize - fp->fptr;
    if (fp->fptr > fp->obj.objsize) remain = 0;
    if (btr > remain) btr = (UINT)remain;
    while (btr > 0) {
        UINT in_sect = fp->fptr % SS;
        if (in_sect == 0) {
            UINT csect = (UINT)(fp->fptr / SS & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst = next_cluster(fp, fs);
                if (clst == CLUST_DISK) return file_abort(fp, FR_DISK_ERR);
                if (!valid_cluster(fs, clst)) return file_abort(fp, FR_INT_ERR);
                fp->clust = clst;
            }
            fp->sect = clust2sect(fs, fp->clust) + csect;
            UINT cc = btr / SS;
            if (cc > 0) { // whole sectors straight into the caller's buffer
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (fs->wflag && fs->winsect >= fp->sect && fs->winsect - fp->sect < cc) {
                    res = sync_window(fs);
                    if (res != FR_OK) return file_abort(fp, res);
                }
                if (disk_read(fs->drv, out, fp->sect, cc) != RES_OK) {
                    return file_abort(fp, FR_DISK_ERR);
                }
                UINT n = cc * SS;
                fp->fptr += n;
                out += n;
                btr -= n;
                *br += n;
                fp->sect += cc - 1;
                continue;
            }
        }
        if (fp->sect == 0) return file_abort(fp, FR_INT_ERR);
        res = move_window(fs, fp->sect);
        if (res != FR_OK) return file_abort(fp, res);
        UINT n = SS - in_sect;
        if (n > btr) n = btr;
        memcpy(out, fs->win + in_sect, n);
        fp->fptr += n;
        out += n;
        btr -= n;
        *br += n;
    }
    return FR_OK;
}

FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw) {
    FATFS *fs;
    if (bw) *bw = 0;
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE)) return FR_DENIED;
    if (!bw || (!buff && btw)) return FR_INVALID_PARAMETER;
    if (fp->cltbl) return FR_DENIED; // the map would go stale
    const BYTE *in = (const BYTE *)buff;
    if ((FSIZE_t)(fp->fptr + btw) < fp->fptr) btw = (UINT)(0xFFFFFFFF - fp->fptr);
    while (btw > 0) {
        UINT in_sect = fp->fptr % SS;
        if (in_sect == 0) {
            UINT csect = (UINT)(fp->fptr / SS & (fs->csize - 1));
            if (csect == 0) {
                DWORD clst;
                if (fp->fptr == 0) {
                    clst = fp->obj.sclust;
                    if (clst == 0) clst = file_stretch(fp, fs, 0);
                } else {
                    clst = file_stretch(fp, fs, fp->clust);
                }
                if (clst == 0) break; // the volume is full
                if (clst == CLUST_DISK) return file_abort(fp, FR_DISK_ERR);
                if (!valid_cluster(fs, clst)) return file_abort(fp, FR_INT_ERR);
                if (fp->obj.sclust == 0) {
                    fp->obj.sclust = clst;
                    fp->flag |= FA_MODIFIED;
                }
                fp->clust = clst;
            }
            fp->sect = clust2sect(fs, fp->clust) + csect;
            UINT cc = btw / SS;
            if (cc > 0) { // whole sectors straight from the caller's buffer
                if (csect + cc > fs->csize) cc = fs->csize - csect;
                if (disk_write(fs->drv, in, fp->sect, cc) != RES_OK) {
                    return file_abort(fp, FR_DISK_ERR);
                }
                if (fs->winsect >= fp->sect && fs->winsect - fp->sect < cc) {
                    memcpy(fs->win, in + (fs->winsect - fp->sect) * SS, SS);
                    fs->wflag = 0;
                }
                UINT n = cc * SS;
                fp->fptr += n;
                in += n;
                btw -= n;
                *bw += n;
                fp->sect += cc - 1;
                if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
                fp->flag |= FA_MODIFIED;
                continue;
            }
        }
        if (fp->sect == 0) return file_abort(fp, FR_INT_ERR);
        res = move_window(fs, fp->sect);
        if (res != FR_OK) return file_abort(fp, res);
        UINT n = SS - in_sect;
        if (n > btw) n = btw;
        memcpy(fs->win + in_sect, in, n);
        fs->wflag = 1;
        fp->fptr += n;
        in += n;
        btw -= n;
        *bw += n;
        if (fp->fptr > fp->obj.objsize) fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_sync(FIL *fp) {
    FATFS *fs;
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (!(fp->flag & FA_MODIFIED) && fp->link_from == 0) return FR_OK;
    // Data and FAT reach the device before the entry that makes them part of the file; a
    // held-back link goes last before it.
    res = sync_window(fs);
    if (res == FR_OK && fp->link_from != 0) {
        res = put_fat(fs, fp->link_from, fp->link_to);
        if (res == FR_OK) res = sync_window(fs);
        if (res == FR_OK) fp->link_from = fp->link_to = 0;
    }
    if (res == FR_OK) res = move_window(fs, fp->dir_sect);
    if (res != FR_OK) return res;
    BYTE *dir = fs->win + fp->dir_ofs;
    dir[DIR_Attr] |= AM_ARC;
    st_clust(dir, fp->obj.sclust);
    st_dword(dir + DIR_FileSize, fp->obj.objsize);
    stamp(dir, false);
    fs->wflag = 1;
    res = sync_fs(fs);
    if (res == FR_OK) fp->flag &= (BYTE) ~(FA_MODIFIED | FA_NEWCHAIN);
    return res;
}

FRESULT f_close(FIL *fp) {
    FATFS *fs;
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    res = fp->err ? FR_OK : f_sync(fp);
    if (res == FR_OK) fp->obj.fs = nullptr;
    return res;
}

FRESULT f_lseek(FIL *fp, FSIZE_t ofs) {
    FATFS *fs;
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;

    if (fp->cltbl) {
        if (ofs == CREATE_LINKMAP) {
            // Build the map: (run length, first cluster) pairs after the size word, then 0. A
            // failure leaves the file usable without the map.
            DWORD *tbl = fp->cltbl;
            DWORD tlen = *tbl++, ulen = 2;
            DWORD cl = fp->obj.sclust;
            DWORD steps = 0;
            if (cl != 0) {
                do {
                    DWORD tcl = cl, ncl = 0, pcl;
                    do {
                        pcl = cl;
                        ncl++;
                        if (++steps > fs->n_fatent) return FR_INT_ERR;
                        cl = get_fat(fs, cl);
                        if (cl == CLUST_DISK) return FR_DISK_ERR;
                        if (cl <= 1) return FR_INT_ERR;
                    } while (cl == pcl + 1);
                    ulen += 2;
                    if (ulen <= tlen) {
                        *tbl++ = ncl;
                        *tbl++ = tcl;
                    }
                } while (cl < fs->n_fatent);
            }
            *fp->cltbl = ulen;
            if (ulen > tlen) return FR_NOT_ENOUGH_CORE;
            *tbl = 0;
            return FR_OK;
        }
        if (ofs > fp->obj.objsize) ofs = fp->obj.objsize;
        fp->fptr = ofs;
        fp->sect = 0;
        if (ofs > 0) {
            fp->clust = clmt_clust(fp, ofs - 1);
            if (!valid_cluster(fs, fp->clust)) return file_abort(fp, FR_INT_ERR);
            fp->sect = clust2sect(fs, fp->clust) + (UINT)((ofs - 1) / SS & (fs->csize - 1));
        }
        return FR_OK;
    }

    if (ofs > fp->obj.objsize && !(fp->flag & FA_WRITE)) ofs = fp->obj.objsize;
    if (ofs == CREATE_LINKMAP) return FR_INVALID_PARAMETER;
    FSIZE_t ifptr = fp->fptr;
    fp->fptr = 0;
    fp->sect = 0;
    if (ofs == 0) return FR_OK;
    DWORD bcs = (DWORD)fs->csize * SS;
    DWORD clst;
    if (ifptr > 0 && (ofs - 1) / bcs >= (ifptr - 1) / bcs) { // forward from the current cluster
        fp->fptr = (ifptr - 1) & ~(FSIZE_t)(bcs - 1);
        ofs -= fp->fptr;
        clst = fp->clust;
    } else {
        clst = fp->obj.sclust;
        if (clst == 0) {
            clst = file_stretch(fp, fs, 0);
            if (clst == 1) return file_abort(fp, FR_INT_ERR);
            if (clst == CLUST_DISK) return file_abort(fp, FR_DISK_ERR);
            fp->obj.sclust = clst;
            fp->flag |= FA_MODIFIED;
        }
        fp->clust = clst;
    }
    if (clst != 0) {
        if (!valid_cluster(fs, clst)) return file_abort(fp, FR_INT_ERR);
        for (DWORD steps = 0; ofs > bcs; steps++) {
            if (steps >= fs->n_fatent) return file_abort(fp, FR_INT_ERR); // a cycle
            ofs -= bcs;
            fp->fptr += bcs;
            if (fp->flag & FA_WRITE) {
                clst = file_stretch(fp, fs, clst);
                if (clst == 0) { // the volume is full: stop at the end of the chain
                    ofs = 0;
                    break;
                }
            } else {
                clst = file_next(fp, fs, clst);
            }
            if (clst == CLUST_DISK) return file_abort(fp, FR_DISK_ERR);
            if (!valid_cluster(fs, clst)) return file_abort(fp, FR_INT_ERR);
            fp->clust = clst;
        }
        fp->fptr += ofs;
        if (ofs % SS) fp->sect = clust2sect(fs, clst) + (UINT)(ofs / SS);
    }
    if (fp->fptr > fp->obj.objsize) {
        fp->obj.objsize = fp->fptr;
        fp->flag |= FA_MODIFIED;
    }
    return FR_OK;
}

FRESULT f_truncate(FIL *fp) {
    FATFS *fs;
    if (!fp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&fp->obj, &fs);
    if (res != FR_OK) return res;
    if (fp->err) return (FRESULT)fp->err;
    if (!(fp->flag & FA_WRITE) || fp->cltbl) return FR_DENIED;
    if (fp->fptr >= fp->obj.objsize) return FR_OK;
    if (fp->link_from != 0) { // the whole chain on the device first
        res = f_sync(fp);
        if (res != FR_OK) return file_abort(fp, res);
    }
    // The entry is shortened on the device before the clusters past the new end are freed.
    DWORD cut = 0, keep = 0;
    if (fp->fptr == 0) {
        cut = fp->obj.sclust;
        fp->obj.sclust = 0;
    } else {
        DWORD ncl = get_fat(fs, fp->clust);
        if (ncl == CLUST_DISK) return file_abort(fp, FR_DISK_ERR);
        if (ncl == 0 || ncl == 1) return file_abort(fp, FR_INT_ERR);
        if (ncl < fs->n_fatent) {
            cut = ncl;
            keep = fp->clust;
        }
    }
    fp->obj.objsize = fp->fptr;
    fp->flag |= FA_MODIFIED;
    res = f_sync(fp);
    if (res == FR_OK && keep) res = put_fat(fs, keep, CLUST_EOC);
    if (res == FR_OK && valid_cluster(fs, cut)) res = remove_chain(fs, cut, 0);
    if (res == FR_OK) res = sync_fs(fs);
    return res == FR_OK ? FR_OK : file_abort(fp, res);
}

// ---- directories -----------------------------------------------------------------------------

FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path) {
    if (!dp) return FR_INVALID_OBJECT;
    dp->obj.fs = nullptr;
    if (!fs || !path) return FR_INVALID_PARAMETER;
    FRESULT res = mount_volume(fs);
    if (res != FR_OK) return res;
    init_dir(dp, fs);
    res = follow_path(dp, path);
    if (res == FR_OK && !(dp->fn[11] & NS_NONAME)) {
        const BYTE *dir = dir_entry(dp);
        if (!(dir[DIR_Attr] & AM_DIR)) {
            res = FR_NO_PATH;
        } else {
            DWORD cl = ld_clust(dir);
            if (!valid_cluster(fs, cl)) res = FR_INT_ERR;
            dp->obj.sclust = cl;
        }
    }
    if (res == FR_OK) res = dir_sdi(dp, 0);
    if (res == FR_NO_FILE) res = FR_NO_PATH;
    if (res != FR_OK) {
        dp->obj.fs = nullptr;
        return res;
    }
    return FR_OK;
}

FRESULT f_readdir(DIR *dp, FILINFO *fno) {
    FATFS *fs;
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&dp->obj, &fs);
    if (res != FR_OK) return res;
    if (!fno) return dir_sdi(dp, 0);
    dp->blk_ofs = 0xFFFFFFFF;
    res = dir_read(dp, false);
    if (res == FR_NO_FILE) {
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return FR_OK;
    }
    if (res != FR_OK) return res;
    get_fileinfo(dp, fno);
    res = dir_next(dp, false);
    return res == FR_NO_FILE ? FR_OK : res;
}

// The start of every call on one path: the volume mounted (and writable when `write`), then the
// path followed into `dj`. A mount or write-protection error comes back as it is; otherwise the
// walk's result (FR_OK, FR_NO_FILE for a missing last name, FR_NO_PATH, ...).
static FRESULT find_path(FATFS *fs, const TCHAR *path, bool write, DIR *dj) {
    FRESULT res = mount_volume(fs);
    if (res == FR_OK && write) res = writable(fs);
    if (res != FR_OK) return res;
    init_dir(dj, fs);
    return follow_path(dj, path);
}

FRESULT f_closedir(DIR *dp) {
    FATFS *fs;
    if (!dp) return FR_INVALID_OBJECT;
    FRESULT res = validate(&dp->obj, &fs);
    if (res == FR_OK) dp->obj.fs = nullptr;
    return res;
}

FRESULT f_mkdir(FATFS *fs, const TCHAR *path) {
    if (!fs || !path) return FR_INVALID_PARAMETER;
    DIR dj;
    FRESULT res = find_path(fs, path, true, &dj);
    if (res == FR_OK) return (dj.fn[11] & (NS_NONAME | NS_DOT)) ? FR_INVALID_NAME : FR_EXIST;
    if (res != FR_NO_FILE) return res;
    if (dj.fn[11] & NS_DOT) return FR_INVALID_NAME;

    // The new directory's cluster: cleared and given "." and "..", then marked in the FAT,
    // and only then named in its parent.
    DWORD cl = find_free(fs);
    if (cl == 0) return FR_DENIED;
    if (cl == 1) return FR_INT_ERR;
    if (cl == CLUST_DISK) return FR_DISK_ERR;
    res = clear_cluster(fs, cl);
    if (res != FR_OK) return res;
    LBA_t sect = clust2sect(fs, cl);
    res = move_window(fs, sect);
    if (res != FR_OK) return res;
    BYTE *dir = fs->win;
    memset(dir, ' ', 11);
    dir[0] = '.';
    dir[DIR_Attr] = AM_DIR;
    stamp(dir, true);
    st_clust(dir, cl);
    memcpy(dir + SZDIRE, dir, SZDIRE);
    dir[SZDIRE + 1] = '.';
    st_clust(dir + SZDIRE, dj.obj.sclust);
    fs->wflag = 1;
    res = link_cluster(fs, 0, cl);
    if (res == FR_OK) res = dir_register(&dj);
    if (res == FR_OK) {
        dir = dir_entry(&dj);
        dir[DIR_Attr] = AM_DIR;
        stamp(dir, true);
        st_clust(dir, cl);
        fs->wflag = 1;
        res = sync_fs(fs);
    } else {
        // No room for the entry: give the cluster back.
        if (put_fat(fs, cl, 0) == FR_OK && fs->free_clst < fs->n_fatent - 2) fs->free_clst++;
        sync_window(fs);
    }
    return res;
}

FRESULT f_chdir(FATFS *fs, const TCHAR *path) {
    if (!fs || !path) return FR_INVALID_PARAMETER;
    DIR dj;
    FRESULT res = find_path(fs, path, false, &dj);
    if (res == FR_OK) {
        if (dj.fn[11] & NS_NONAME) {
            fs->cdir = dj.obj.sclust;
        } else {
            const BYTE *dir = dir_entry(&dj);
            if (!(dir[DIR_Attr] & AM_DIR)) return FR_NO_PATH;
            DWORD cl = ld_clust(dir);
            if (!valid_cluster(fs, cl)) return FR_INT_ERR;
            fs->cdir = cl;
        }
    }
    return res == FR_NO_FILE ? FR_NO_PATH : res;
}

FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len) {
    if (!fs || !buff || len < 2) return FR_INVALID_PARAMETER;
    FRESULT res = mount_volume(fs);
    if (res != FR_OK) return res;
    // Walk up by "..", finding each directory's name in its parent; the path is built from
    // the end of the buffer backwards.
    UINT i = len - 1;
    buff[i] = 0;
    DWORD cl = fs->cdir;
    FILINFO fno;
    for (UINT depth = 0; cl != 0; depth++) {
        if (depth > 128) return FR_INT_ERR;
        DWORD parent;
        res = parent_of(fs, cl, &parent);
        if (res != FR_OK) return res;
        DIR dj;
        init_dir(&dj, fs);
        dj.obj.sclust = parent;
        res = dir_sdi(&dj, 0);
        bool found = false;
        while (res == FR_OK) {
            dj.blk_ofs = 0xFFFFFFFF;
            res = dir_read(&dj, false);
            if (res != FR_OK) break;
            if (ld_clust(dir_entry(&dj)) == cl) {
                found = true;
                break;
            }
            res = dir_next(&dj, false);
        }
        if (res == FR_NO_FILE || (res == FR_OK && !found)) res = FR_INT_ERR;
        if (res != FR_OK) return res;
        get_fileinfo(&dj, &fno);
        UINT n = (UINT)strlen(fno.fname);
        if (n + 1 > i) return FR_NOT_ENOUGH_CORE;
        i -= n;
        memcpy(buff + i, fno.fname, n);
        buff[--i] = '/';
        cl = parent;
    }
    if (i == len - 1) buff[--i] = '/';
    memmove(buff, buff + i, len - i);
    return FR_OK;
}

// ---- entries ---------------------------------------------------------------------------------

FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno) {
    if (!fs || !path) return FR_INVALID_PARAMETER;
    DIR dj;
    FRESULT res = find_path(fs, path, false, &dj);
    if (res == FR_OK && (dj.fn[11] & NS_NONAME)) res = FR_INVALID_NAME;
    if (res == FR_OK && fno) get_fileinfo(&dj, fno);
    return res;
}

FRESULT f_unlink(FATFS *fs, const TCHAR *path) {
    if (!fs || !path) return FR_INVALID_PARAMETER;
    DIR dj;
    FRESULT res = find_path(fs, path, true, &dj);
    if (res == FR_OK && (dj.fn[11] & (NS_NONAME | NS_DOT))) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    const BYTE *dir = dir_entry(&dj);
    if (dir[DIR_Attr] & AM_RDO) return FR_DENIED;
    DWORD cl = ld_clust(dir);
    if (dir[DIR_Attr] & AM_DIR) {
        if (!valid_cluster(fs, cl)) return FR_INT_ERR;
        if (cl == fs->cdir) return FR_DENIED;
        // Only an empty directory goes.
        DIR sub;
        init_dir(&sub, fs);
        sub.obj.sclust = cl;
        res = dir_sdi(&sub, 0);
        if (res == FR_OK) res = dir_read(&sub, false);
        if (res == FR_OK) return FR_DENIED;
        if (res != FR_NO_FILE) return res;
        res = move_window(fs, dj.sect); // the parent's entry again
        if (res != FR_OK) return res;
    }
    // The entry goes first; its clusters are freed only when nothing points at them.
    res = dir_remove(&dj);
    if (res == FR_OK) res = sync_window(fs);
    if (res == FR_OK && valid_cluster(fs, cl)) res = remove_chain(fs, cl, 0);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new) {
    if (!fs || !path_old || !path_new) return FR_INVALID_PARAMETER;
    FRESULT res = mount_volume(fs);
    if (res == FR_OK) res = writable(fs);
    if (res != FR_OK) return res;
    DIR djo;
    init_dir(&djo, fs);
    res = follow_path(&djo, path_old);
    if (res == FR_OK && (djo.fn[11] & (NS_NONAME | NS_DOT))) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    BYTE entry[SZDIRE];
    memcpy(entry, dir_entry(&djo), SZDIRE);
    DWORD cl = ld_clust(entry);
    bool is_dir = entry[DIR_Attr] & AM_DIR;

    DIR djn;
    init_dir(&djn, fs);
    res = follow_path(&djn, path_new);
    if (res == FR_OK) {
        if (djn.fn[11] & (NS_NONAME | NS_DOT)) return FR_INVALID_NAME;
        // The same entry under another spelling (a change of case) is renamed in place.
        if (djn.obj.sclust != djo.obj.sclust || djn.dptr != djo.dptr) return FR_EXIST;
        res = FR_NO_FILE;
    }
    if (res != FR_NO_FILE) return res;
    if (djn.fn[11] & NS_DOT) return FR_INVALID_NAME;
    if (is_dir && djn.obj.sclust != djo.obj.sclust) {
        // A directory may not move into itself or below itself.
        DWORD up = djn.obj.sclust;
        for (UINT depth = 0; up != 0; depth++) {
            if (up == cl || depth > 128) return FR_INVALID_NAME;
            res = parent_of(fs, up, &up);
            if (res != FR_OK) return res;
        }
    }
    // Create the new entry, then delete the old one (existing entries never move, so the old
    // one is still where the lookup found it).
    const DWORD old_dir = djo.obj.sclust, old_ofs = djo.dptr, old_blk = djo.blk_ofs;
    res = dir_register(&djn);
    if (res != FR_OK) return res;
    BYTE *dir = dir_entry(&djn);
    memcpy(dir + DIR_CrtTime10, entry + DIR_CrtTime10, SZDIRE - DIR_CrtTime10);
    dir[DIR_Attr] = entry[DIR_Attr] | (is_dir ? 0 : AM_ARC);
    fs->wflag = 1;
    res = sync_window(fs);
    if (res == FR_OK && is_dir && djn.obj.sclust != old_dir && valid_cluster(fs, cl)) {
        res = move_window(fs, clust2sect(fs, cl));
        if (res == FR_OK && memcmp(fs->win + SZDIRE, "..         ", 11) == 0) {
            st_clust(fs->win + SZDIRE, djn.obj.sclust);
            fs->wflag = 1;
            res = sync_window(fs);
        }
    }
    if (res != FR_OK) return res;
    init_dir(&djo, fs);
    djo.obj.sclust = old_dir;
    res = dir_sdi(&djo, old_ofs);
    djo.blk_ofs = old_blk;
    if (res == FR_OK) res = dir_remove(&djo);
    if (res == FR_OK) res = sync_fs(fs);
    return res;
}

FRESULT f_chmod(FATFS *fs, const TCHAR *path, BYTE attr, BYTE mask) {
    if (!fs || !path) return FR_INVALID_PARAMETER;
    DIR dj;
    FRESULT res = find_path(fs, path, true, &dj);
    if (res == FR_OK && (dj.fn[11] & (NS_NONAME | NS_DOT))) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    mask &= AM_RDO | AM_HID | AM_SYS | AM_ARC;
    BYTE *dir = dir_entry(&dj);
    dir[DIR_Attr] = (BYTE)((attr & mask) | (dir[DIR_Attr] & (BYTE)~mask));
    fs->wflag = 1;
    return sync_fs(fs);
}

FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno) {
    if (!fs || !path || !fno) return FR_INVALID_PARAMETER;
    DIR dj;
    FRESULT res = find_path(fs, path, true, &dj);
    if (res == FR_OK && (dj.fn[11] & (NS_NONAME | NS_DOT))) res = FR_INVALID_NAME;
    if (res != FR_OK) return res;
    BYTE *dir = dir_entry(&dj);
    st_word(dir + DIR_ModTime, fno->ftime);
    st_word(dir + DIR_ModTime + 2, fno->fdate);
    fs->wflag = 1;
    return sync_fs(fs);
}
