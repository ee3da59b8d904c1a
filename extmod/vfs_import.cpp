// The module-file query: does a file or a directory of this name exist? The importer and the
// run loop's file lists ask it for every name they try, so a filesystem with the protocol record
// answers directly; others are asked for stat() and any error counts as "no such file".
#include <cstring>

#include "extmod/vfs.h"
#include "py/nlr.h"
#include "py/runtime.h"

ko_import_stat_t ko_vfs_import_stat(const char *path) {
    const char *inner;
    ko_vfs_mount_t *vfs = ko_vfs_lookup_path(path, &inner);
    if (vfs == KO_VFS_NONE || vfs == KO_VFS_ROOT) {
        return KO_IMPORT_STAT_NO_EXIST;
    }
    const ko_vfs_proto_t *proto =
        static_cast<const ko_vfs_proto_t *>(ko_proto_get(KO_QSTR_protocol_vfs, vfs->obj));
    if (proto != nullptr) {
        return proto->import_stat(KO_OBJ_TO_PTR(vfs->obj), inner);
    }
    volatile ko_import_stat_t result = KO_IMPORT_STAT_NO_EXIST;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t arg = ko_obj_new_str(inner, std::strlen(inner));
        ko_obj_t st = ko_vfs_proxy_call(vfs, KO_QSTR_stat, 1, &arg);
        ko_int_t mode = ko_obj_get_int(ko_obj_subscr(st, KO_OBJ_NEW_SMALL_INT(0), KO_OBJ_SENTINEL));
        result = (mode & 0x4000) ? KO_IMPORT_STAT_DIR : KO_IMPORT_STAT_FILE;
        nlr_pop();
    }
    return result;
}
