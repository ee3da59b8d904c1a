// The FAT filesystem object (type VfsFat) and its file objects (FileIO, TextIOWrapper).
//
// A VfsFat object joins a block device record and the FAT engine's volume record, whose `drv`
// points back at the object: the disk functions (vfs_fat_diskio.cpp) find the device through
// it. The board has one such object, the static root volume of supervisor/shared/filesystem;
// programs cannot make others. Engine results become OSError through fresult_to_errno_table.
#pragma once

#include <cstdint>

#include "extmod/vfs_blockdev.h"
#include "lib/fat/fat.h"
#include "py/obj.h"

struct fs_user_mount_t {
    ko_obj_base_t base;
    ko_vfs_blockdev_t blockdev; // the device under the volume
    int8_t lock_count;          // not used on this board; here so it fits before the window
    FATFS fatfs;                // the engine's volume (64-byte aligned); fatfs.drv == this
};

// A file opened on a VfsFat volume; FileIO for bytes, TextIOWrapper for text.
struct pyb_file_obj_t {
    ko_obj_base_t base;
    FIL fp; // the engine's file; fp.cltbl is the fast-seek map when one was built
};

extern const ko_obj_type_t ko_fat_vfs_type;
extern const ko_obj_type_t ko_type_vfs_fat_fileio;
extern const ko_obj_type_t ko_type_vfs_fat_textio;

// The errno of an engine result (FR_OK gives 0).
int fresult_to_errno(FRESULT res);
// Raises OSError with the errno of `res` unless it is FR_OK.
void fat_vfs_check(FRESULT res);

// Programs may write the volume unless it is writable over USB and protected against
// concurrent writes, without the ignore flag.
inline bool fat_vfs_is_writable(const fs_user_mount_t *vfs) {
    return (vfs->blockdev.flags & 0xB0) != 0x30;
}

// open(path, mode) of a VfsFat volume.
ko_obj_t fat_vfs_open(ko_obj_t self_in, ko_obj_t path, ko_obj_t mode);
