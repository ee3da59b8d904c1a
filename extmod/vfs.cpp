// The virtual filesystem layer: path lookup over the mount table, calls forwarded to the
// filesystem that holds a path, unmounting, and the built-in open(). The module-file query and
// the file reader of the lexer live in vfs_import.cpp and vfs_reader.cpp.
#include "extmod/vfs.h"

#include <cstring>

#include "py/objstr.h"
#include "py/runtime.h"
#include "py/state.h"

// An absolute path loses its "/" and is matched against each mount in table order;
// a mount at "/" takes everything. A relative path goes to the current mount unchanged.
ko_vfs_mount_t *ko_vfs_lookup_path(const char *path, const char **path_out) {
    // Remembers that the slash was dropped, so that a mount at "/" can be handed the path with it
    // put back.
    bool skipped = false;
    if (path[0] == '/') {
        ++path;
        skipped = true;
    } else if (KO_STATE_VM(vfs_cur) != nullptr) {
        *path_out = path;
        return KO_STATE_VM(vfs_cur);
    }
    // Both "/" and, when there is no current mount, "" are empty by now. The answer is KO_VFS_ROOT
    // even if the table has a mount at "/", and *path_out is left unset, so a caller must test the
    // result before using it.
    if (*path == 0) {
        return KO_VFS_ROOT;
    }
    size_t path_len = std::strlen(path);
    // Table order decides: the entry for "/" accepts whatever path reaches it, so mounts linked
    // behind it are not considered.
    for (ko_vfs_mount_t *m = KO_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) { // the mount at "/"
            *path_out = skipped ? path - 1 : path;
            return m;
        }
        size_t len = m->len - 1; // its path without the leading "/"
        if (len <= path_len && std::strncmp(path, m->str + 1, len) == 0) {
            // The prefix must end at a path component. For a mount "/sd", len is 2: "sd/a.txt" has
            // a slash at index 2 and gives "/a.txt", while "sdx/a" passes strncmp but has 'x'
            // there, so the search goes on.
            if (path[len] == '/') {
                *path_out = path + len;
                return m;
            }
            // The path names the mount point itself, which is the root directory inside that
            // mount.
            if (path[len] == 0) {
                *path_out = "/";
                return m;
            }
        }
    }
    return KO_VFS_NONE;
}

ko_vfs_mount_t *ko_vfs_lookup_path_obj(ko_obj_t path, ko_obj_t *path_out) {
    bool is_bytes = ko_obj_is_type(path, &ko_type_bytes);
    if (!is_bytes && !ko_obj_is_str(path)) {
        ko_raise_TypeError(KO_ERROR_TEXT("path must be str or bytes"));
    }
    size_t len;
    const char *text = ko_obj_str_get_data(path, &len);
    // The lookup works on C strings and would stop at an embedded NUL, acting on a shorter path
    // than the one given.
    if (std::strlen(text) != len) {
        ko_raise_ValueError(KO_ERROR_TEXT("embedded null character"));
    }
    const char *inner;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(text, &inner);
    if (vfs != KO_VFS_NONE && vfs != KO_VFS_ROOT) {
        // This compares pointers, not text: they are equal only when the lookup passed the whole
        // path through, and then the caller's object is reused without an allocation.
        if (inner == text) {
            *path_out = path;
        } else {
            size_t n = std::strlen(inner);
            *path_out =
                is_bytes ? ko_obj_new_bytes((const uint8_t *)inner, n) : ko_obj_new_str(inner, n);
        }
    }
    return vfs;
}

ko_obj_t ko_vfs_proxy_call(ko_vfs_mount_t *vfs, qstr meth, size_t n_args, const ko_obj_t *args) {
    if (vfs == KO_VFS_NONE) {
        ko_raise_OSError(KO_ENODEV);
    }
    if (vfs == KO_VFS_ROOT) {
        ko_raise_OSError(KO_EPERM);
    }
    // The first two words are filled by ko_load_method, the other two hold the arguments; the
    // count passed on is clamped to match the copy loop.
    ko_obj_t call[2 + 2];
    ko_load_method(vfs->obj, meth, call);
    for (size_t i = 0; i < n_args && i < 2; ++i) {
        call[2 + i] = args[i];
    }
    return ko_call_method_n_kw(n_args < 2 ? n_args : 2, 0, call);
}

ko_vfs_mount_t *ko_vfs_root_mount(void) {
    for (ko_vfs_mount_t *m = KO_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        if (m->len == 1) {
            return m;
        }
    }
    return nullptr;
}

void ko_vfs_umount(ko_obj_t mnt) {
    const char *name = nullptr;
    size_t name_len = 0;
    if (ko_obj_is_str(mnt)) {
        name = ko_obj_str_get_data(mnt, &name_len);
    }
    for (ko_vfs_mount_t **link = &KO_STATE_VM(vfs_mount_table); *link != nullptr;
         link = &(*link)->next) {
        ko_vfs_mount_t *m = *link;
        // A str is compared with mount paths only; any other object is compared by identity with
        // the filesystem object.
        bool match =
            name ? (m->len == name_len && std::memcmp(m->str, name, name_len) == 0) : m->obj == mnt;
        // The record leaves the table before umount() is called, so the mount stays removed even
        // if that method raises.
        if (match) {
            *link = m->next;
            // Relative paths go to vfs_cur without consulting the table, so it must not keep
            // naming a removed mount.
            if (KO_STATE_VM(vfs_cur) == m) {
                KO_STATE_VM(vfs_cur) = nullptr;
            }
            ko_obj_t call[2];
            ko_load_method(m->obj, KO_QSTR_umount, call);
            ko_call_method_n_kw(0, 0, call);
            return;
        }
    }
    ko_raise_OSError(KO_EINVAL);
}

ko_obj_t ko_vfs_open(size_t n_args, const ko_obj_t *pos_args, ko_map_t *kw_args) {
    enum { ARG_file, ARG_mode, ARG_buffering, ARG_encoding };
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_file, KO_ARG_OBJ | KO_ARG_REQUIRED, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_mode, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_QSTR(KO_QSTR_r)}},
        {KO_QSTR_buffering, KO_ARG_INT, {.u_int = -1}},
        {KO_QSTR_encoding, KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
    };
    ko_arg_val_t args[KO_ARRAY_SIZE(allowed_args)];
    // All four arguments are parsed, but only file and mode are forwarded; buffering and encoding
    // have no effect on the call.
    ko_arg_parse_all(n_args, pos_args, kw_args, KO_ARRAY_SIZE(allowed_args), allowed_args, args);
    // Stays KO_OBJ_NULL when no mount is found; ko_vfs_proxy_call then raises before it looks at
    // the arguments.
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path_obj(args[ARG_file].u_obj, &inner);
    ko_obj_t call[2] = {inner, args[ARG_mode].u_obj};
    return ko_vfs_proxy_call(vfs, KO_QSTR_open, 2, call);
}
KO_DEFINE_CONST_FUN_OBJ_KW(ko_builtin_open_obj, 1, ko_vfs_open);
