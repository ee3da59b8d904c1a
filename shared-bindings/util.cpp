// Helpers shared by the Python-facing modules.
#include "shared-bindings/util.h"

#include "extmod/vfs.h"
#include "py/nlr.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/runtime.h"

bool path_exists(const char *path) {
    // os.stat, when the os module is built in; else the importer's stat, which answers the
    // same question. The empty path is the current directory.
    if (path[0] == 0) return true;
    ko_obj_t os = ko_module_get_builtin(KO_QSTR_os, false);
    if (os == KO_OBJ_NULL) return ko_vfs_import_stat(path) != KO_IMPORT_STAT_NO_EXIST;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ko_obj_t arg = ko_obj_new_str_from_cstr(path);
        ko_call_function_n_kw(ko_load_attr(os, KO_QSTR_stat), 1, 0, &arg);
        nlr_pop();
        return true;
    }
    return false;
}
