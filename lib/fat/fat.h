// The FAT engine: FAT12 and FAT16 volumes with long file names on a 512-byte-sector device.
//
// Every call takes its volume (or an object opened on it) explicitly; paths have no drive
// prefix. Names go in and come out as UTF-8; short names use code page 437. The engine keeps one
// 512-byte sector window per volume, shared by the volume's files and directories, so a FIL or
// DIR costs only a few dozen bytes. It is not reentrant: one call at a time over all volumes
// (long names are assembled in one static buffer).
//
// A volume record is filled in by the caller with `drv` (the handle passed to the disk
// functions of diskio.h) and `part` (partition number 1-4 in the master boot record at sector
// 0, or 0 to use the first FAT partition, or the whole device when sector 0 is a boot sector)
// before f_mount or f_mkfs. All other fields belong to the engine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/fat/diskio.h"

typedef DWORD FSIZE_t; // file size and offset
typedef char TCHAR;    // UTF-8 text

#define FF_MAX_LFN  255 // longest long name, in UTF-16 code units
#define FF_LFN_BUF  255 // FILINFO.fname holds a UTF-8 name of up to this many bytes
#define FF_SFN_BUF  12  // FILINFO.altname holds an 8.3 name
#define FF_MAX_SS   512 // sector size
#define FF_PATH_MAX 96  // longest path f_getcwd produces on the board binding

// Result codes.
typedef enum {
    FR_OK = 0,
    FR_DISK_ERR = 1,             // the device failed
    FR_INT_ERR = 2,              // the volume's structures are inconsistent
    FR_NOT_READY = 3,            // the device is not ready
    FR_NO_FILE = 4,              // no such file
    FR_NO_PATH = 5,              // a directory on the path does not exist
    FR_INVALID_NAME = 6,         // the path is malformed
    FR_DENIED = 7,               // not allowed (full directory, read-only, not empty, ...)
    FR_EXIST = 8,                // the name exists already
    FR_INVALID_OBJECT = 9,       // the FIL/DIR is not open or its volume went away
    FR_WRITE_PROTECTED = 10,     // the device is write protected
    FR_INVALID_DRIVE = 11,       // no such partition
    FR_NOT_ENABLED = 12,         // the volume is not mounted
    FR_NO_FILESYSTEM = 13,       // no FAT12/16 volume found
    FR_MKFS_ABORTED = 14,        // f_mkfs cannot format with these parameters
    FR_TIMEOUT = 15,             // (not produced)
    FR_LOCKED = 16,              // (not produced: no file locking)
    FR_NOT_ENOUGH_CORE = 17,     // a caller-given buffer is too small
    FR_TOO_MANY_OPEN_FILES = 18, // (not produced)
    FR_INVALID_PARAMETER = 19,   // a bad argument
} FRESULT;

// Open modes (f_open).
#define FA_READ          0x01
#define FA_WRITE         0x02
#define FA_OPEN_EXISTING 0x00
#define FA_CREATE_NEW    0x04
#define FA_CREATE_ALWAYS 0x08
#define FA_OPEN_ALWAYS   0x10
#define FA_OPEN_APPEND   0x30

// Entry attributes (FILINFO.fattrib, f_chmod).
#define AM_RDO 0x01 // read only
#define AM_HID 0x02 // hidden
#define AM_SYS 0x04 // system
#define AM_DIR 0x10 // directory
#define AM_ARC 0x20 // archive

// Format options (f_mkfs).
#define FM_FAT   0x01 // FAT12 or FAT16, chosen by the cluster count
#define FM_FAT32 0x02 // not supported
#define FM_EXFAT 0x04 // not supported
#define FM_ANY   0x07
#define FM_SFD   0x08 // no partition table: the volume starts at sector 0

// Volume types (FATFS.fs_type).
#define FS_FAT12 1
#define FS_FAT16 2

// f_lseek offset that builds the fast-seek cluster map in FIL.cltbl instead of moving.
#define CREATE_LINKMAP ((FSIZE_t)0 - 1)

// A mounted volume.
struct FATFS {
    void *drv;                       // device handle for the disk functions (set by the caller)
    BYTE part;                       // partition to use (set by the caller), see above
    BYTE fs_type;                    // 0 = not mounted, FS_FAT12 or FS_FAT16
    BYTE n_fats;                     // number of FAT copies (1 or 2)
    BYTE wflag;                      // the window holds changes not yet written
    BYTE csize;                      // sectors per cluster (power of two, 1..128)
    WORD id;                         // mount generation; open objects remember it
    WORD n_rootdir;                  // entries in the root directory region
    DWORD last_clst;                 // last allocated cluster (allocation starts after it)
    DWORD free_clst;                 // free clusters, or 0xFFFFFFFF when not counted yet
    DWORD cdir;                      // current directory's first cluster (0 = root)
    DWORD n_fatent;                  // clusters + 2 (number of FAT entries)
    DWORD fsize;                     // sectors per FAT copy
    LBA_t volbase;                   // first sector of the volume
    LBA_t fatbase;                   // first sector of the first FAT
    LBA_t dirbase;                   // first sector of the root directory
    LBA_t database;                  // first sector of cluster 2
    LBA_t volsize;                   // sectors in the volume
    LBA_t winsect;                   // sector held in the window (0xFFFFFFFF = none)
    alignas(64) BYTE win[FF_MAX_SS]; // the sector window
};

// Identity of an object in a directory (shared head of FIL and DIR).
struct FFOBJID {
    FATFS *fs;       // the volume
    WORD id;         // the volume's id when opened
    BYTE attr;       // attributes
    BYTE stat;       // reserved
    DWORD sclust;    // first cluster (0 = none / root directory)
    FSIZE_t objsize; // size in bytes (files)
};

// An open file.
struct FIL {
    FFOBJID obj;
    BYTE flag;      // open mode and state bits
    BYTE err;       // sticky error: once set, the file refuses further work
    FSIZE_t fptr;   // file position
    DWORD clust;    // cluster holding fptr (0 before the first cluster)
    LBA_t sect;     // sector holding fptr (0 = none)
    LBA_t dir_sect; // sector holding the directory entry
    WORD dir_ofs;   // byte offset of the entry in that sector
    DWORD *cltbl;   // fast-seek map (NULL = none): [0] size in words, then (count, cluster) pairs
    // A link that lengthens the chain the directory entry reaches, held back until f_sync
    // writes the new size (0: none).
    DWORD link_from, link_to;
};

// An open directory.
struct DIR {
    FFOBJID obj;
    DWORD dptr;    // byte offset of the current entry in the directory
    DWORD clust;   // cluster holding it (0 = root region)
    LBA_t sect;    // sector holding it (0 = end of directory)
    DWORD blk_ofs; // offset of the first long-name entry of the current item (0xFFFFFFFF: none)
    BYTE fn[12];   // short name of the current item (8 + 3 + status byte)
};

// What f_stat and f_readdir report.
struct FILINFO {
    FSIZE_t fsize;                 // size in bytes
    WORD fdate;                    // modification date: (year - 1980) << 9 | month << 5 | day
    WORD ftime;                    // modification time: hour << 11 | minute << 5 | second / 2
    BYTE fattrib;                  // AM_ bits
    TCHAR altname[FF_SFN_BUF + 1]; // the short name ("" when fname is the short name itself)
    TCHAR fname[FF_LFN_BUF + 1];   // the name ("" from f_readdir at the end of the directory)
};

// Volume.
FRESULT f_mount(FATFS *fs);
FRESULT f_umount(FATFS *fs);
// Formats the volume: opt FM_FAT (optionally | FM_SFD), au cluster size in bytes (0 = chosen
// by the engine), work a scratch buffer of at least one sector.
FRESULT f_mkfs(FATFS *fs, BYTE opt, DWORD au, void *work, UINT len);
FRESULT f_setlabel(FATFS *fs, const TCHAR *label);
// label: at least 12 bytes (may be NULL); vsn: serial number (may be NULL).
FRESULT f_getlabel(FATFS *fs, TCHAR *label, DWORD *vsn);
FRESULT f_getfree(FATFS *fs, DWORD *nclst);

// Files.
FRESULT f_open(FATFS *fs, FIL *fp, const TCHAR *path, BYTE mode);
FRESULT f_close(FIL *fp);
FRESULT f_read(FIL *fp, void *buff, UINT btr, UINT *br);
FRESULT f_write(FIL *fp, const void *buff, UINT btw, UINT *bw);
// Moves the position (past the end of a writable file, the file grows). With ofs
// CREATE_LINKMAP, fills fp->cltbl (whose word 0 gives its size in words) with the file's
// cluster map; when it does not fit, word 0 becomes the size needed and the result is
// FR_NOT_ENOUGH_CORE.
FRESULT f_lseek(FIL *fp, FSIZE_t ofs);
FRESULT f_truncate(FIL *fp);
FRESULT f_sync(FIL *fp);
inline FSIZE_t f_tell(const FIL *fp) {
    return fp->fptr;
}
inline FSIZE_t f_size(const FIL *fp) {
    return fp->obj.objsize;
}
inline bool f_eof(const FIL *fp) {
    return fp->fptr == fp->obj.objsize;
}
inline BYTE f_error(const FIL *fp) {
    return fp->err;
}

// Directories.
FRESULT f_opendir(FATFS *fs, DIR *dp, const TCHAR *path);
// Next entry; at the end fno->fname[0] is 0. With fno NULL the directory is rewound.
FRESULT f_readdir(DIR *dp, FILINFO *fno);
FRESULT f_closedir(DIR *dp);
FRESULT f_mkdir(FATFS *fs, const TCHAR *path);
FRESULT f_chdir(FATFS *fs, const TCHAR *path);
FRESULT f_getcwd(FATFS *fs, TCHAR *buff, UINT len);

// Entries.
FRESULT f_stat(FATFS *fs, const TCHAR *path, FILINFO *fno);
// Removes a file or an empty directory.
FRESULT f_unlink(FATFS *fs, const TCHAR *path);
// Renames or moves; the new name must not exist (FR_EXIST).
FRESULT f_rename(FATFS *fs, const TCHAR *path_old, const TCHAR *path_new);
// Sets the attributes of `mask` (AM_RDO, AM_HID, AM_SYS, AM_ARC) to those in `attr`.
FRESULT f_chmod(FATFS *fs, const TCHAR *path, BYTE attr, BYTE mask);
// Sets the modification date and time to fno->fdate / fno->ftime.
FRESULT f_utime(FATFS *fs, const TCHAR *path, const FILINFO *fno);
