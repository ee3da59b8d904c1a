// The VfsFat filesystem object: the methods the virtual filesystem layer calls by name, each a
// thin step from Python values to one or two engine calls, and the module-file query of its
// protocol record. Write operations check first that programs may write the volume.
#include "extmod/vfs_fat.h"

#include <cstring>

#include "extmod/vfs.h"
#include "py/gc.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"

namespace {

// The engine's result codes, in order, and the errno raised for each.
const uint8_t fresult_to_errno_table[20] = {
    0,         // FR_OK
    KO_EIO,    // FR_DISK_ERR
    KO_EIO,    // FR_INT_ERR
    KO_EBUSY,  // FR_NOT_READY
    KO_ENOENT, // FR_NO_FILE
    KO_ENOENT, // FR_NO_PATH
    KO_EINVAL, // FR_INVALID_NAME
    KO_EACCES, // FR_DENIED
    KO_EEXIST, // FR_EXIST
    KO_EINVAL, // FR_INVALID_OBJECT
    KO_EROFS,  // FR_WRITE_PROTECTED
    KO_ENODEV, // FR_INVALID_DRIVE
    KO_ENODEV, // FR_NOT_ENABLED
    KO_ENODEV, // FR_NO_FILESYSTEM
    KO_EIO,    // FR_MKFS_ABORTED
    KO_EIO,    // FR_TIMEOUT
    KO_EIO,    // FR_LOCKED
    KO_ENOMEM, // FR_NOT_ENOUGH_CORE
    KO_EMFILE, // FR_TOO_MANY_OPEN_FILES
    KO_EINVAL, // FR_INVALID_PARAMETER
};

// Nothing checks the type here, so the methods below rely on being given a VfsFat object as self.
fs_user_mount_t *vfs_of(ko_obj_t self_in) {
    return static_cast<fs_user_mount_t *>(KO_OBJ_TO_PTR(self_in));
}

// Called by each method here that changes the volume, before its first engine call, so a refused
// operation leaves the volume untouched.
void check_writable(fs_user_mount_t *vfs) {
    if (!fat_vfs_is_writable(vfs)) {
        ko_raise_OSError(KO_EROFS);
    }
}

// A path argument as NUL-terminated text (str or bytes).
const char *path_text(ko_obj_t path) {
    size_t len;
    const char *text = ko_obj_str_get_data(path, &len);
    // A length mismatch means an embedded NUL, where the engine would end the name early and could
    // act on another entry.
    if (std::strlen(text) != len) {
        ko_raise_OSError(KO_EINVAL);
    }
    return text;
}

// Seconds since 1970 of a FAT date and time.
ko_obj_t fat_time_seconds(WORD fdate, WORD ftime) {
    // The date packs year since 1980, month and day in 7, 4 and 5 bits; the time packs hour,
    // minute and half-seconds in 5, 6 and 5. For example 0x4921 gives 36, 9, 1, or 2016-09-01, and
    // 0x8571 gives 16, 43, 17, or 16:43:34.
    int64_t t = timeutils_seconds_since_epoch(1980 + (fdate >> 9), (fdate >> 5) & 15, fdate & 31,
                                              ftime >> 11, (ftime >> 5) & 63, (ftime & 31) * 2);
    return ko_obj_new_int_from_ll(t);
}

} // namespace

int fresult_to_errno(FRESULT res) {
    unsigned i = (unsigned)res;
    // The unsigned index makes one comparison cover negative values as well as codes past the
    // table's end; both become EIO.
    return i < sizeof fresult_to_errno_table ? (int)fresult_to_errno_table[i] : (int)KO_EIO;
}

// Does not return on an error, so callers can put engine calls one after another and rely on each
// having succeeded.
void fat_vfs_check(FRESULT res) {
    if (res != FR_OK) {
        ko_raise_OSError(fresult_to_errno(res));
    }
}

// ---------------------------------------------------------------------------------------------
// Directory listing: an iterator of (name, type, 0, size) over an open engine directory, closed
// at the end or when the iterator is collected.

namespace {

// The object carries its own next and close functions because its type is a shared polymorphic
// iterator. `open` guards `dir`: it is true only from a successful f_opendir until the first
// close.
struct fat_ilistdir_it_t {
    ko_obj_base_t base;
    ko_fun_1_t iternext;
    ko_fun_1_t finaliser;
    bool is_str; // names as str (else bytes, like the path given)
    bool open;   // dir still needs closing
    DIR dir;
};

// May run twice on one object, at the end of the listing and again as its finaliser. Clearing the
// flag makes the second call do nothing.
ko_obj_t ilistdir_close(ko_obj_t self_in) {
    fat_ilistdir_it_t *it = static_cast<fat_ilistdir_it_t *>(KO_OBJ_TO_PTR(self_in));
    if (it->open) {
        it->open = false;
        f_closedir(&it->dir);
    }
    return ko_const_none;
}

ko_obj_t ilistdir_next(ko_obj_t self_in) {
    fat_ilistdir_it_t *it = static_cast<fat_ilistdir_it_t *>(KO_OBJ_TO_PTR(self_in));
    // Once closed, by the end or by an error, the iterator keeps reporting the end and no longer
    // touches `dir`.
    if (!it->open) {
        return KO_OBJ_STOP_ITERATION;
    }
    FILINFO fno;
    FRESULT res = f_readdir(&it->dir, &fno);
    // The engine marks the end of a directory with FR_OK and an empty name. Both this and an error
    // close the directory at once, before raising, so it does not stay open until a collection.
    if (res != FR_OK || fno.fname[0] == 0) {
        ilistdir_close(self_in);
        if (res != FR_OK) {
            ko_raise_OSError(fresult_to_errno(res));
        }
        return KO_OBJ_STOP_ITERATION;
    }
    size_t len = std::strlen(fno.fname);
    // The type is given as a stat mode, 0x4000 for a directory and 0x8000 for a regular file, in
    // the same form as the first item of stat().
    ko_obj_t items[4] = {
        it->is_str ? ko_obj_new_str(fno.fname, len)
                   : ko_obj_new_bytes((const uint8_t *)fno.fname, len),
        KO_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        KO_OBJ_NEW_SMALL_INT(0),
        ko_obj_new_int_from_uint(fno.fsize),
    };
    return ko_obj_new_tuple(4, items);
}

ko_obj_t fat_vfs_ilistdir(size_t n_args, const ko_obj_t *args) {
    fs_user_mount_t *vfs = vfs_of(args[0]);
    bool is_str = true;
    const char *path = "";
    if (n_args == 2) {
        // Names come back in the type of the path argument: bytes for bytes, otherwise str.
        // Without an argument they are str and the engine gets an empty path.
        is_str = !ko_obj_is_type(args[1], &ko_type_bytes);
        path = path_text(args[1]);
    }
    fat_ilistdir_it_t *it =
        ko_obj_malloc_with_finaliser(fat_ilistdir_it_t, &ko_type_polymorph_iter_with_finaliser);
    it->iternext = ilistdir_next;
    it->finaliser = ilistdir_close;
    it->is_str = is_str;
    // Must be false before f_opendir: if that fails, the exception leaves this object to the
    // collector, whose finaliser must not close a directory that was never opened.
    it->open = false;
    FRESULT res = f_opendir(&vfs->fatfs, &it->dir, path);
    if (res != FR_OK) {
        ko_raise_OSError(fresult_to_errno(res));
    }
    it->open = true;
    return KO_OBJ_FROM_PTR(it);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(fat_vfs_ilistdir_obj, 1, 2, fat_vfs_ilistdir);

// ---------------------------------------------------------------------------------------------
// Entries

ko_obj_t fat_vfs_mkdir(ko_obj_t self_in, ko_obj_t path) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    fat_vfs_check(f_mkdir(&vfs->fatfs, path_text(path)));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_mkdir_obj, fat_vfs_mkdir);

// Unlinks `path` after checking its kind: a directory for rmdir, anything else for remove.
ko_obj_t unlink_kind(ko_obj_t self_in, ko_obj_t path, bool want_dir) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    const char *text = path_text(path);
    FILINFO fno;
    // f_unlink removes files and empty directories alike, so the kind has to be looked up first
    // for rmdir and remove to differ. A missing entry already raises here.
    fat_vfs_check(f_stat(&vfs->fatfs, text, &fno));
    bool is_dir = (fno.fattrib & AM_DIR) != 0;
    if (want_dir && !is_dir) {
        ko_raise_OSError(KO_ENOTDIR);
    }
    if (!want_dir && is_dir) {
        ko_raise_OSError(KO_EISDIR);
    }
    fat_vfs_check(f_unlink(&vfs->fatfs, text));
    return ko_const_none;
}

ko_obj_t fat_vfs_rmdir(ko_obj_t self_in, ko_obj_t path) {
    return unlink_kind(self_in, path, true);
}
KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_rmdir_obj, fat_vfs_rmdir);

ko_obj_t fat_vfs_remove(ko_obj_t self_in, ko_obj_t path) {
    return unlink_kind(self_in, path, false);
}
KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_remove_obj, fat_vfs_remove);

ko_obj_t fat_vfs_rename(ko_obj_t self_in, ko_obj_t old_in, ko_obj_t new_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    const char *old_path = path_text(old_in);
    const char *new_path = path_text(new_in);
    // Tries the plain rename first; only FR_EXIST leads to the replacement steps, and other errors
    // go straight to the check at the end.
    FRESULT res = f_rename(&vfs->fatfs, old_path, new_path);
    if (res == FR_EXIST) {
        // Replace an existing file, as os.rename does elsewhere; never a directory.
        FILINFO fno;
        fat_vfs_check(f_stat(&vfs->fatfs, new_path, &fno));
        if (fno.fattrib & AM_DIR) {
            ko_raise_OSError(KO_EISDIR);
        }
        // The source must exist before the target goes, or a failed rename would lose it.
        fat_vfs_check(f_stat(&vfs->fatfs, old_path, &fno));
        fat_vfs_check(f_unlink(&vfs->fatfs, new_path));
        // The name is free now, and this result replaces FR_EXIST, so the check below reports the
        // second attempt.
        res = f_rename(&vfs->fatfs, old_path, new_path);
    }
    fat_vfs_check(res);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_rename_obj, fat_vfs_rename);

ko_obj_t fat_vfs_chdir(ko_obj_t self_in, ko_obj_t path) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    fat_vfs_check(f_chdir(&vfs->fatfs, path_text(path)));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_chdir_obj, fat_vfs_chdir);

ko_obj_t fat_vfs_getcwd(ko_obj_t self_in) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    // The extra byte is for the terminating NUL.
    char buf[FF_PATH_MAX + 1];
    fat_vfs_check(f_getcwd(&vfs->fatfs, buf, sizeof buf));
    return ko_obj_new_str(buf, std::strlen(buf));
}
KO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_getcwd_obj, fat_vfs_getcwd);

ko_obj_t fat_vfs_stat(ko_obj_t self_in, ko_obj_t path) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    const char *text = path_text(path);
    FILINFO fno;
    // Both "" and "/" are answered from made-up values without asking the engine.
    if (text[0] == 0 || (text[0] == '/' && text[1] == 0)) {
        // The root has no entry of its own to read a date from.
        fno.fsize = 0;
        // The year field counts from 1980, so 20 stands for 2000.
        fno.fdate = (20 << 9) | (1 << 5) | 1; // 2000-01-01
        fno.ftime = 0;
        fno.fattrib = AM_DIR;
    } else {
        FRESULT res = f_stat(&vfs->fatfs, text, &fno);
        if (res != FR_OK) {
            // Under a locked heap a failed lookup is reported as None, so a caller that holds the
            // lock must test for it before reading the result as a tuple.
            if (gc_is_locked()) {
                return ko_const_none; // no exception can be made now
            }
            ko_raise_OSError(fresult_to_errno(res));
        }
    }
    // An entry's FILINFO carries one timestamp, so the same object fills the access, modification
    // and change times, items 7 to 9. Item 6 is the size, and the inode, device, link and owner
    // fields are 0.
    ko_obj_t t = fat_time_seconds(fno.fdate, fno.ftime);
    ko_obj_t items[10] = {
        KO_OBJ_NEW_SMALL_INT((fno.fattrib & AM_DIR) ? 0x4000 : 0x8000),
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(0),
        ko_obj_new_int_from_uint(fno.fsize),
        t,
        t,
        t,
    };
    return ko_obj_new_tuple(10, items);
}
KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_stat_obj, fat_vfs_stat);

// The path is ignored because the figures describe the whole volume.
ko_obj_t fat_vfs_statvfs(ko_obj_t self_in, ko_obj_t path) {
    (void)path;
    fs_user_mount_t *vfs = vfs_of(self_in);
    DWORD nclst = 0;
    fat_vfs_check(f_getfree(&vfs->fatfs, &nclst));
    // The engine counts a cluster in sectors, taken as 512 bytes here: a csize of 8 gives 4096.
    ko_obj_t csize = ko_obj_new_int_from_uint((ko_uint_t)vfs->fatfs.csize * 512);
    ko_obj_t free_clusters = ko_obj_new_int_from_uint(nclst);
    // Sizes are in clusters. FAT numbers its clusters from 2, so n_fatent of 100 means 98 usable
    // ones. The free count appears twice, as total free and as free to programs, since nothing is
    // reserved.
    ko_obj_t items[10] = {
        csize,
        csize,
        ko_obj_new_int_from_uint(vfs->fatfs.n_fatent - 2),
        free_clusters,
        free_clusters,
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(0),
        KO_OBJ_NEW_SMALL_INT(FF_MAX_LFN),
    };
    return ko_obj_new_tuple(10, items);
}
KO_DEFINE_CONST_FUN_OBJ_2(fat_vfs_statvfs_obj, fat_vfs_statvfs);

ko_obj_t fat_vfs_utime(ko_obj_t self_in, ko_obj_t path, ko_obj_t times) {
    fs_user_mount_t *vfs = vfs_of(self_in);
    check_writable(vfs);
    const char *text = path_text(path);
    if (!ko_obj_is_type(times, &ko_type_tuple)) {
        ko_raise_TypeError(KO_ERROR_TEXT("times must be a tuple of two ints"));
    }
    size_t n;
    ko_obj_t *items;
    ko_obj_get_array(times, &n, &items);
    if (n != 2 || !ko_obj_is_int(items[0]) || !ko_obj_is_int(items[1])) {
        ko_raise_TypeError(KO_ERROR_TEXT("times must be a tuple of two ints"));
    }
    // Only the second item, the modification time, is stored; the first must be an int but is
    // otherwise unused.
    ko_int_t mtime = ko_obj_get_int(items[1]);
    // FAT dates run from 1980 to 2107; anything else would wrap into a wrong date.
    const ko_int_t first = 315532800; // 1980-01-01 00:00:00
    if (mtime < first) {
        ko_raise_OSError(KO_EINVAL);
    }
    timeutils_struct_time_t tm;
    timeutils_seconds_since_epoch_to_struct_time(mtime, &tm);
    // The year field has 7 bits, so the last year it can hold is 1980 + 127 = 2107.
    if (tm.tm_year > 2107) {
        ko_raise_OSError(KO_EINVAL);
    }
    FILINFO fno;
    // The reverse of fat_time_seconds: 2016-09-01 becomes 36 << 9 | 9 << 5 | 1 = 0x4921. Seconds
    // are halved, so an odd second is rounded down: 35 is stored as 17 and reads back as 34. Only
    // these two fields are set because f_utime reads no others.
    fno.fdate = (WORD)((tm.tm_year - 1980) << 9 | tm.tm_mon << 5 | tm.tm_mday);
    fno.ftime = (WORD)(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    fat_vfs_check(f_utime(&vfs->fatfs, text, &fno));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_utime_obj, fat_vfs_utime);

// Does nothing itself, but the method has to exist because ko_vfs_umount loads it by name on
// whatever filesystem it removes.
ko_obj_t fat_vfs_umount(ko_obj_t self_in) {
    (void)self_in;
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(fat_vfs_umount_obj, fat_vfs_umount);

KO_DEFINE_CONST_FUN_OBJ_3(fat_vfs_open_obj, fat_vfs_open);

// Returns a plain code and raises nothing, unlike stat(). Every engine error counts as "does not
// exist", a disk error included.
ko_import_stat_t fat_vfs_import_stat(void *self, const char *path) {
    fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(self);
    FILINFO fno;
    if (f_stat(&vfs->fatfs, path, &fno) != FR_OK) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    return (fno.fattrib & AM_DIR) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_FILE;
}

// The identifier comes first, in the place KO_PROTOCOL_HEAD reserves, followed by the query
// function.
const ko_vfs_proto_t fat_vfs_proto = {KO_QSTR_protocol_vfs, fat_vfs_import_stat};

// ko_vfs_proxy_call finds methods by these names, so a function above can be reached from the
// mount layer only through its entry here.
const ko_rom_map_elem_t fat_vfs_locals_dict_table[] = {
    {KO_ROM_QSTR(KO_QSTR_open), KO_ROM_PTR(&fat_vfs_open_obj)},
    {KO_ROM_QSTR(KO_QSTR_ilistdir), KO_ROM_PTR(&fat_vfs_ilistdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_mkdir), KO_ROM_PTR(&fat_vfs_mkdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_rmdir), KO_ROM_PTR(&fat_vfs_rmdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_chdir), KO_ROM_PTR(&fat_vfs_chdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_getcwd), KO_ROM_PTR(&fat_vfs_getcwd_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&fat_vfs_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_rename), KO_ROM_PTR(&fat_vfs_rename_obj)},
    {KO_ROM_QSTR(KO_QSTR_stat), KO_ROM_PTR(&fat_vfs_stat_obj)},
    {KO_ROM_QSTR(KO_QSTR_statvfs), KO_ROM_PTR(&fat_vfs_statvfs_obj)},
    {KO_ROM_QSTR(KO_QSTR_utime), KO_ROM_PTR(&fat_vfs_utime_obj)},
    {KO_ROM_QSTR(KO_QSTR_umount), KO_ROM_PTR(&fat_vfs_umount_obj)},
};
KO_DEFINE_CONST_DICT(fat_vfs_locals_dict, fat_vfs_locals_dict_table);

} // namespace

// Joins the two ways in: the protocol record for the module-file query and the dictionary for
// calls by name. No constructor is given, so programs cannot create a VfsFat.
KO_DEFINE_CONST_OBJ_TYPE(ko_fat_vfs_type, KO_QSTR_VfsFat, KO_TYPE_FLAG_NONE, protocol,
                         &fat_vfs_proto, locals_dict, &fat_vfs_locals_dict);
