// The os module: files and directories of the mounted volumes, and facts about the system.
#include "shared-bindings/os/__init__.h"

#include "genhdr/kversion.generated.h"
#include "kohalport.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"

namespace {

// The functions below pass the string on as it stands; relative paths and missing files are dealt
// with in the common_hal_os calls.
const char *path_arg(ko_obj_t path) {
    return ko_obj_str_get_str(path);
}

// uname(): the processor twice, the interpreter's version, the build, and the board.
KO_DEFINE_STR_OBJ(os_uname_sysname_obj, KESTREL_PROCESSOR_NAME);
KO_DEFINE_STR_OBJ(os_uname_release_obj, "10.3.0");
// Adjacent literals are joined at compile time, so both macros must expand to string literals.
KO_DEFINE_STR_OBJ(os_uname_version_obj, KORU_GIT_TAG " on " KORU_BUILD_DATE);
KO_DEFINE_STR_OBJ(os_uname_machine_obj, KESTREL_BOARD_NAME " with " KESTREL_PROCESSOR_NAME);
// Names pair with the tuple's objects by position. Adding a field means changing this list, the
// count of 5 and the objects below together.
const qstr os_uname_info_fields[] = {KO_QSTR_sysname, KO_QSTR_nodename, KO_QSTR_release,
                                     KO_QSTR_version, KO_QSTR_machine};
KO_DEFINE_ATTRTUPLE(os_uname_info_obj, os_uname_info_fields, 5, KO_ROM_PTR(&os_uname_sysname_obj),
                    KO_ROM_PTR(&os_uname_sysname_obj), KO_ROM_PTR(&os_uname_release_obj),
                    KO_ROM_PTR(&os_uname_version_obj), KO_ROM_PTR(&os_uname_machine_obj));

// Returns the same constant tuple on every call, so nothing is allocated.
ko_obj_t os_uname(void) {
    return KO_OBJ_FROM_PTR(&os_uname_info_obj);
}
KO_DEFINE_CONST_FUN_OBJ_0(os_uname_obj, os_uname);

ko_obj_t os_chdir(ko_obj_t path) {
    common_hal_os_chdir(path_arg(path));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_chdir_obj, os_chdir);

ko_obj_t os_getcwd(void) {
    return common_hal_os_getcwd();
}
KO_DEFINE_CONST_FUN_OBJ_0(os_getcwd_obj, os_getcwd);

// Raises whatever it is given. A default passed as second argument is not returned either, so
// scripts have to catch NotImplementedError.
ko_obj_t os_getenv(size_t n_args, const ko_obj_t *args) {
    (void)n_args;
    (void)args;
    ko_raise_type(&ko_type_NotImplementedError);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_getenv_obj, 1, 2, os_getenv);

ko_obj_t os_listdir(size_t n_args, const ko_obj_t *args) {
    // The function object admits zero or one argument, so anything but 1 here means none was
    // given, and the current directory is listed. common_hal_os_getcwd returns a Python string,
    // which is unwrapped like an argument.
    const char *path = n_args == 1 ? path_arg(args[0]) : ko_obj_str_get_str(common_hal_os_getcwd());
    return common_hal_os_listdir(path);
}
KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(os_listdir_obj, 0, 1, os_listdir);

ko_obj_t os_mkdir(ko_obj_t path) {
    common_hal_os_mkdir(path_arg(path));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_mkdir_obj, os_mkdir);

ko_obj_t os_remove(ko_obj_t path) {
    common_hal_os_remove(path_arg(path));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_remove_obj, os_remove);

ko_obj_t os_rename(ko_obj_t old_path, ko_obj_t new_path) {
    // Both names are unwrapped before the rename starts, so an error in converting either one
    // leaves the files untouched.
    common_hal_os_rename(path_arg(old_path), path_arg(new_path));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(os_rename_obj, os_rename);

ko_obj_t os_rmdir(ko_obj_t path) {
    common_hal_os_rmdir(path_arg(path));
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_1(os_rmdir_obj, os_rmdir);

ko_obj_t os_stat(ko_obj_t path) {
    // The result object is built by the filesystem layer and returned as it is; statvfs below
    // works the same way.
    return common_hal_os_stat(path_arg(path));
}
KO_DEFINE_CONST_FUN_OBJ_1(os_stat_obj, os_stat);

ko_obj_t os_statvfs(ko_obj_t path) {
    return common_hal_os_statvfs(path_arg(path));
}
KO_DEFINE_CONST_FUN_OBJ_1(os_statvfs_obj, os_statvfs);

ko_obj_t os_utime(ko_obj_t path, ko_obj_t times) {
    // Only the path is unwrapped. times goes down as the object the script passed, so its accepted
    // forms are settled by the filesystem layer.
    common_hal_os_utime(path_arg(path), times);
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_2(os_utime_obj, os_utime);

ko_obj_t os_sync(void) {
    common_hal_os_sync();
    return ko_const_none;
}
KO_DEFINE_CONST_FUN_OBJ_0(os_sync_obj, os_sync);

// The size is not looked at, so even urandom(0) raises. Code that can do with lesser randomness
// must choose another source itself.
ko_obj_t os_urandom(ko_obj_t size) {
    (void)size;
    ko_raise_NotImplementedError(KO_ERROR_TEXT("No hardware random available"));
}
KO_DEFINE_CONST_FUN_OBJ_1(os_urandom_obj, os_urandom);

// unlink and remove are bound to one function object, so a change to os_remove alters both.
const ko_rom_map_elem_t os_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_os)},
    {KO_ROM_QSTR(KO_QSTR_uname), KO_ROM_PTR(&os_uname_obj)},
    {KO_ROM_QSTR(KO_QSTR_chdir), KO_ROM_PTR(&os_chdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_getcwd), KO_ROM_PTR(&os_getcwd_obj)},
    {KO_ROM_QSTR(KO_QSTR_getenv), KO_ROM_PTR(&os_getenv_obj)},
    {KO_ROM_QSTR(KO_QSTR_listdir), KO_ROM_PTR(&os_listdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_mkdir), KO_ROM_PTR(&os_mkdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_PTR(&os_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_rename), KO_ROM_PTR(&os_rename_obj)},
    {KO_ROM_QSTR(KO_QSTR_rmdir), KO_ROM_PTR(&os_rmdir_obj)},
    {KO_ROM_QSTR(KO_QSTR_stat), KO_ROM_PTR(&os_stat_obj)},
    {KO_ROM_QSTR(KO_QSTR_statvfs), KO_ROM_PTR(&os_statvfs_obj)},
    {KO_ROM_QSTR(KO_QSTR_unlink), KO_ROM_PTR(&os_remove_obj)},
    {KO_ROM_QSTR(KO_QSTR_utime), KO_ROM_PTR(&os_utime_obj)},
    {KO_ROM_QSTR(KO_QSTR_sync), KO_ROM_PTR(&os_sync_obj)},
    {KO_ROM_QSTR(KO_QSTR_urandom), KO_ROM_PTR(&os_urandom_obj)},
    {KO_ROM_QSTR(KO_QSTR_sep), KO_ROM_QSTR(KO_QSTR__slash_)},
};
KO_DEFINE_CONST_DICT(os_module_globals, os_module_globals_table);

} // namespace

// Has to stand outside the unnamed namespace, whose names cannot be linked to from other source
// files.
const ko_obj_module_t os_module = {{&ko_type_module}, (ko_obj_dict_t *)&os_module_globals};
