// The virtual filesystem: the mount table, path lookup, and the calls the interpreter and the
// supervisor make on whatever filesystem holds a path.
//
// A mount record names a path ("/" for the root filesystem) and a filesystem object. The table
// is a singly linked list headed by KO_STATE_VM(vfs_mount_table); KO_STATE_VM(vfs_cur) is the
// mount holding the current directory and KO_STATE_VM(cwd_path) that directory as an absolute
// str (NULL until the first os.chdir). A filesystem object is any object with the methods open,
// ilistdir, mkdir, rmdir, chdir, remove, rename, stat, statvfs, utime and umount, called by
// name with the path inside the mount; its type may also offer a ko_vfs_proto_t in its protocol
// slot, which answers the module-file query without building a stat tuple.
#pragma once

#include <cstddef>

#include "py/obj.h"

enum ko_import_stat_t {
    KO_IMPORT_STAT_NO_EXIST = 0,
    KO_IMPORT_STAT_DIR = 1,
    KO_IMPORT_STAT_FILE = 2,
};

struct ko_vfs_mount_t {
    const char *str;      // mount path, starting with "/"
    size_t len;           // its length; 0 marks an unused static record
    ko_obj_t obj;         // the filesystem object
    ko_vfs_mount_t *next; // next mount of the table
};

// Lookup results besides a mount: the root directory "/" itself, and no mount holds the path.
#define KO_VFS_ROOT ((ko_vfs_mount_t *)0)
#define KO_VFS_NONE ((ko_vfs_mount_t *)1)

struct ko_vfs_proto_t {
    KO_PROTOCOL_HEAD // KO_QSTR_protocol_vfs
        ko_import_stat_t (*import_stat)(void *self, const char *path);
};

// The mount holding `path`, KO_VFS_ROOT or KO_VFS_NONE; *path_out is the part inside the mount.
ko_vfs_mount_t *ko_vfs_lookup_path(const char *path, const char **path_out);
// The same for a str or bytes path object: *path_out becomes an object of the same type.
ko_vfs_mount_t *ko_vfs_lookup_path_obj(ko_obj_t path, ko_obj_t *path_out);
// Calls method `meth` of the mount's filesystem with n_args arguments (at most 2); raises
// OSError(ENODEV) for KO_VFS_NONE and OSError(EPERM) for KO_VFS_ROOT.
ko_obj_t ko_vfs_proxy_call(ko_vfs_mount_t *vfs, qstr meth, size_t n_args, const ko_obj_t *args);
// Removes the mount whose path is the str `mnt`, or whose filesystem object is `mnt`, and calls
// its umount(); OSError(EINVAL) when there is none.
void ko_vfs_umount(ko_obj_t mnt);
// The mount record at exactly "/", or NULL.
ko_vfs_mount_t *ko_vfs_root_mount(void);

// What exists at `path`, for the importer and the run loop's file lists.
ko_import_stat_t ko_vfs_import_stat(const char *path);

// The built-in open(file, mode="r", buffering=-1, encoding=None).
ko_obj_t ko_vfs_open(size_t n_args, const ko_obj_t *args, ko_map_t *kw_args);
KO_DECLARE_CONST_FUN_OBJ_KW(ko_builtin_open_obj);
