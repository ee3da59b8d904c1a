// The os module's work over the mount table: absolute paths, the current directory, and each
// operation forwarded to the filesystem holding its path.
#include "shared-bindings/os/__init__.h"

#include <cstring>

#include "extmod/vfs.h"
#include "extmod/vfs_fat.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

namespace {

// Is there a ".." component (a "/.." followed by "/" or the end)?
bool has_dotdot(const char *p) {
    // Stepping on by 3 passes just the matched "/..", so in "/...x/.." the first match is
    // rejected, as a "." follows it, and the second, at the end of the text, is still found.
    for (; (p = std::strstr(p, "/..")) != nullptr; p += 3) {
        if (p[3] == '/' || p[3] == 0) return true;
    }
    return false;
}

// Resolves "." and ".." in place in the absolute path `buf` (starting with "/"). `w` is the
// output position, always just after a "/" that survives; ".." above the root stays at it.
void normalise(char *buf) {
    size_t len = std::strlen(buf);
    size_t w = 1, i = 1;
    bool ended_dropped = false;
    // i reaches len when the path ends in "/". The last component is then empty and copies
    // nothing, so the final slash stays: "/a/b/../" becomes "/a/", while "/a/b/.." becomes "/a".
    while (i <= len) {
        size_t j = i;
        while (j < len && buf[j] != '/')
            ++j;
        size_t n = j - i;
        bool last = j >= len;
        ended_dropped = false;
        if (n == 1 && buf[i] == '.') {
            ended_dropped = last;
        } else if (n == 2 && buf[i] == '.' && buf[i + 1] == '.') {
            // At the root w is 1 and there is nothing to take back, so "/../a" gives "/a".
            // Otherwise w returns to just after the slash before the last kept component: in
            // "/a/b/../c" the ".." takes w from 5 to 3, and "c" then lands there to give "/a/c".
            if (w > 1) {
                size_t k = w - 2; // last character of the previous component
                while (k > 0 && buf[k] != '/')
                    --k;
                w = k + 1;
            }
            ended_dropped = last;
        } else {
            // The output never overtakes the input (w <= i), but the two ranges can overlap, hence
            // memmove. The slash written after it lands at or before the one that ended this
            // component.
            std::memmove(buf + w, buf + i, n);
            w += n;
            if (!last) buf[w++] = '/';
        }
        i = j + 1;
    }
    if (ended_dropped && w > 1) --w; // "/a/b/.." is "/a", not "/a/"
    buf[w] = 0;
}

// `path` as a directory: trailing slashes removed (a lone "/" kept), in place.
void strip_trailing_slashes(char *path) {
    size_t n = std::strlen(path);
    while (n > 1 && path[n - 1] == '/')
        --n;
    path[n] = 0;
}

ko_obj_t str_of(const char *text) {
    return ko_obj_new_str(text, std::strlen(text));
}

// The mount holding the directory `abs` (made absolute by the caller, in a block it owns) and
// the path inside it as a str.
ko_vfs_mount_t *lookup_dir(char *abs, ko_obj_t *inner) {
    strip_trailing_slashes(abs);
    const char *in_mount;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(abs, &in_mount);
    // For the two special results *inner is left untouched, so callers set it to KO_OBJ_NULL
    // beforehand and must not read it as a string without checking the mount first.
    if (vfs != KO_VFS_ROOT && vfs != KO_VFS_NONE) {
        *inner = str_of(in_mount);
    }
    return vfs;
}

// Unlike lookup_dir, this leaves the text unmodified, so a trailing slash reaches the filesystem
// and a const path can be passed.
ko_vfs_mount_t *lookup(const char *path, ko_obj_t *inner) {
    const char *in_mount;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(path, &in_mount);
    if (vfs != KO_VFS_ROOT && vfs != KO_VFS_NONE) {
        *inner = str_of(in_mount);
    }
    return vfs;
}

// The root directory itself is served by the mount at "/", when there is one.
ko_vfs_mount_t *root_or_mount(ko_vfs_mount_t *vfs, ko_obj_t *inner) {
    if (vfs == KO_VFS_ROOT) {
        ko_vfs_mount_t *root = ko_vfs_root_mount();
        if (root != nullptr) {
            *inner = KO_OBJ_NEW_QSTR(KO_QSTR__slash_);
            return root;
        }
    }
    // With no mount at "/", KO_VFS_ROOT comes back unchanged and the caller has to deal with it.
    return vfs;
}

} // namespace

// Returns a new heap block that callers may edit in place, as lookup_dir does. An absolute path is
// copied without consulting the current directory.
char *common_hal_os_path_abspath(const char *path) {
    const char *base = "";
    size_t base_len = 0;
    if (path[0] != '/') {
        if (KO_STATE_VM(cwd_path) == KO_OBJ_NULL) {
            KO_STATE_VM(cwd_path) = KO_OBJ_NEW_QSTR(KO_QSTR__slash_);
        }
        base = ko_obj_str_get_data(KO_STATE_VM(cwd_path), &base_len);
    }
    size_t path_len = std::strlen(path);
    bool slash = base_len > 0 && base[base_len - 1] != '/';
    // The bool counts as 0 or 1. With "/lib" as current directory, "a.py" needs 4 + 1 + 4 + 1 = 10
    // bytes; with "/" no slash is added and 6 are enough.
    size_t n = base_len + slash + path_len + 1;
    char *buf = static_cast<char *>(m_malloc_maybe_without_collect(n));
    if (buf == nullptr) {
        buf = static_cast<char *>(m_malloc(n)); // both texts are reachable from the caller
    }
    std::memcpy(buf, base, base_len);
    if (slash) buf[base_len] = '/';
    std::memcpy(buf + base_len + slash, path, path_len + 1);
    // Without a ".." component the text is left as joined, so single "." components are resolved
    // only when a ".." is present too.
    if (has_dotdot(buf)) {
        normalise(buf);
    }
    return buf;
}

void common_hal_os_chdir(const char *path) {
    char *abs = common_hal_os_path_abspath(path);
    KO_STATE_VM(cwd_path) = str_of(abs);
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = lookup_dir(abs, &inner);
    // Stored before the root mount is substituted below, so vfs_cur holds KO_VFS_ROOT for "/" even
    // when a filesystem is mounted there.
    KO_STATE_VM(vfs_cur) = vfs;
    if (vfs == KO_VFS_ROOT) {
        ko_vfs_mount_t *root = ko_vfs_root_mount();
        if (root == nullptr) return;
        vfs = root;
        // The mount at "/" is told to go to its own root as well, so that its current directory
        // agrees with the one recorded here.
        inner = KO_OBJ_NEW_QSTR(KO_QSTR__slash_);
    }
    ko_vfs_proxy_call(vfs, KO_QSTR_chdir, 1, &inner);
}

// Before any directory has been set this reports "/" without storing it.
ko_obj_t common_hal_os_getcwd(void) {
    ko_obj_t cwd = KO_STATE_VM(cwd_path);
    return cwd == KO_OBJ_NULL ? KO_OBJ_NEW_QSTR(KO_QSTR__slash_) : cwd;
}

ko_obj_t common_hal_os_listdir(const char *path) {
    char *abs = common_hal_os_path_abspath(path);
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = root_or_mount(lookup_dir(abs, &inner), &inner);
    ko_obj_t iter = ko_vfs_proxy_call(vfs, KO_QSTR_ilistdir, 1, &inner);
    ko_obj_t names = ko_obj_new_list(0, nullptr);
    ko_obj_t entry;
    while ((entry = ko_iternext(iter)) != KO_OBJ_STOP_ITERATION) {
        // Item 0 of each entry is the name; the other items are dropped.
        ko_obj_list_append(names, ko_obj_subscr(entry, KO_OBJ_NEW_SMALL_INT(0), KO_OBJ_SENTINEL));
        // Background work gets a turn after each entry, so a long directory does not hold it up.
        background_callback_run_all();
    }
    return names;
}

void common_hal_os_mkdir(const char *path) {
    char *abs = common_hal_os_path_abspath(path);
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = lookup_dir(abs, &inner);
    // The root and a mount point already exist: a path naming a mount point resolves to "/" inside
    // that mount. The KO_VFS_NONE test must come before strcmp, because inner is still KO_OBJ_NULL
    // then.
    if (vfs == KO_VFS_ROOT ||
        (vfs != KO_VFS_NONE && std::strcmp(ko_obj_str_get_str(inner), "/") == 0)) {
        ko_raise_OSError(KO_EEXIST);
    }
    ko_vfs_proxy_call(vfs, KO_QSTR_mkdir, 1, &inner);
}

void common_hal_os_remove(const char *path) {
    char *abs = common_hal_os_path_abspath(path);
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = lookup(abs, &inner);
    ko_vfs_proxy_call(vfs, KO_QSTR_remove, 1, &inner);
}

void common_hal_os_rename(const char *old_path, const char *new_path) {
    ko_obj_t args[2] = {KO_OBJ_NULL, KO_OBJ_NULL};
    ko_vfs_mount_t *old_vfs = lookup(old_path, &args[0]);
    ko_vfs_mount_t *new_vfs = lookup(new_path, &args[1]);
    // One filesystem performs the whole rename, so both names must lie in the same mount; nothing
    // is copied across mounts.
    if (old_vfs != new_vfs) {
        ko_raise_OSError(KO_EPERM);
    }
    ko_vfs_proxy_call(old_vfs, KO_QSTR_rename, 2, args);
}

void common_hal_os_rmdir(const char *path) {
    char *abs = common_hal_os_path_abspath(path);
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = lookup_dir(abs, &inner);
    ko_vfs_proxy_call(vfs, KO_QSTR_rmdir, 1, &inner);
}

ko_obj_t common_hal_os_stat(const char *path) {
    char *abs = common_hal_os_path_abspath(path);
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = lookup_dir(abs, &inner);
    // The root is answered here even if a filesystem is mounted at "/", since root_or_mount is not
    // used: a directory mode followed by nine zeros.
    if (vfs == KO_VFS_ROOT) {
        ko_obj_t items[10];
        items[0] = KO_OBJ_NEW_SMALL_INT(0x4000);
        for (size_t i = 1; i < 10; ++i)
            items[i] = KO_OBJ_NEW_SMALL_INT(0);
        return ko_obj_new_tuple(10, items);
    }
    return ko_vfs_proxy_call(vfs, KO_QSTR_stat, 1, &inner);
}

ko_obj_t common_hal_os_statvfs(const char *path) {
    char *abs = common_hal_os_path_abspath(path);
    ko_obj_t inner = KO_OBJ_NULL;
    ko_vfs_mount_t *vfs = root_or_mount(lookup_dir(abs, &inner), &inner);
    // Reached only when nothing is mounted at "/"; otherwise root_or_mount has already replaced
    // the root with that mount, which reports its own figures.
    if (vfs == KO_VFS_ROOT) {
        ko_obj_t items[10];
        for (size_t i = 0; i < 9; ++i)
            items[i] = KO_OBJ_NEW_SMALL_INT(0);
        items[9] = KO_OBJ_NEW_SMALL_INT(96); // the longest path
        return ko_obj_new_tuple(10, items);
    }
    return ko_vfs_proxy_call(vfs, KO_QSTR_statvfs, 1, &inner);
}

void common_hal_os_utime(const char *path, ko_obj_t times) {
    char *abs = common_hal_os_path_abspath(path);
    ko_obj_t args[2] = {KO_OBJ_NULL, times};
    ko_vfs_mount_t *vfs = lookup(abs, &args[0]);
    ko_vfs_proxy_call(vfs, KO_QSTR_utime, 2, args);
}

void common_hal_os_sync(void) {
    for (ko_vfs_mount_t *m = KO_STATE_VM(vfs_mount_table); m != nullptr; m = m->next) {
        // The type test must precede the cast, as the table can hold other kinds of filesystem
        // object; those are passed over and get no sync request.
        if (ko_obj_is_type(m->obj, &ko_fat_vfs_type)) {
            fs_user_mount_t *vfs = static_cast<fs_user_mount_t *>(KO_OBJ_TO_PTR(m->obj));
            disk_ioctl(vfs, CTRL_SYNC, nullptr);
        }
    }
}
