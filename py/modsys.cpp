// The sys module: versions, platform, arguments, the module registry, the console streams,
// exit, and sys.path, which lives in the interpreter state and is reached by delegation.
#include "genhdr/kversion.generated.h"
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/stream.h"

static KO_DEFINE_STR_OBJ(sys_version_obj, "3.4.0; Kestrel " KORU_GIT_TAG " on " KORU_BUILD_DATE);
static KO_DEFINE_STR_OBJ(sys_platform_obj, "Renode");
static KO_DEFINE_STR_OBJ(sys_machine_obj, "Renode Cortex-M0+ with cortex-m0+");
static KO_DEFINE_STR_OBJ(sys_build_obj, KESTRELFS_BOARD_ID);

struct sys_tuple3_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[3];
};
static const sys_tuple3_t sys_version_info_obj = {
    {&ko_type_tuple}, 3, {KO_ROM_INT(3), KO_ROM_INT(4), KO_ROM_INT(0)}};

// sys.implementation: name, version (major, minor, micro, release level), machine, the compiled-file
// version word (format 6, sub-version 3, no native architecture) and the board id.
struct sys_tuple4_t {
    ko_obj_base_t base;
    size_t len;
    ko_rom_obj_t items[4];
};
static const sys_tuple4_t sys_impl_version_obj = {
    {&ko_type_tuple}, 4, {KO_ROM_INT(10), KO_ROM_INT(3), KO_ROM_INT(0), KO_ROM_QSTR(KO_QSTR_)}};
static const qstr sys_impl_fields[] = {KO_QSTR_name, KO_QSTR_version, KO_QSTR__machine, KO_QSTR__kbc,
                                       KO_QSTR__build};
static KO_DEFINE_ATTRTUPLE(sys_implementation_obj, sys_impl_fields, 5, KO_ROM_QSTR(KO_QSTR_kestrel),
                           KO_ROM_PTR(&sys_impl_version_obj), KO_ROM_PTR(&sys_machine_obj),
                           KO_ROM_INT(774), KO_ROM_PTR(&sys_build_obj));

// sys.maxsize: the largest machine word, as a constant big int.
static const mpz_dig_t sys_maxsize_dig[] = {0xffff, 0x7fff};
static const ko_obj_int_t sys_maxsize_obj = {{&ko_type_int}, {0, 1, 2, 2, (mpz_dig_t *)sys_maxsize_dig}};

static ko_obj_t ko_sys_exit(size_t n_args, const ko_obj_t *args) {
    if (n_args == 0) {
        ko_raise_type(&ko_type_SystemExit);
    }
    ko_raise_type_arg(&ko_type_SystemExit, args[0]);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(ko_sys_exit_obj, 0, 1, ko_sys_exit);

static const ko_rom_map_elem_t ko_module_sys_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_sys)},
    {KO_ROM_QSTR(KO_QSTR_argv), KO_ROM_PTR(&KO_STATE_VM(ko_sys_argv_obj_storage))},
    {KO_ROM_QSTR(KO_QSTR_version), KO_ROM_PTR(&sys_version_obj)},
    {KO_ROM_QSTR(KO_QSTR_version_info), KO_ROM_PTR(&sys_version_info_obj)},
    {KO_ROM_QSTR(KO_QSTR_implementation), KO_ROM_PTR(&sys_implementation_obj)},
    {KO_ROM_QSTR(KO_QSTR_platform), KO_ROM_PTR(&sys_platform_obj)},
    {KO_ROM_QSTR(KO_QSTR_byteorder), KO_ROM_QSTR(KO_QSTR_little)},
    {KO_ROM_QSTR(KO_QSTR_maxsize), KO_ROM_PTR(&sys_maxsize_obj)},
    {KO_ROM_QSTR(KO_QSTR_exit), KO_ROM_PTR(&ko_sys_exit_obj)},
    {KO_ROM_QSTR(KO_QSTR_stdin), KO_ROM_PTR(&ko_sys_stdin_obj)},
    {KO_ROM_QSTR(KO_QSTR_stdout), KO_ROM_PTR(&ko_sys_stdout_obj)},
    {KO_ROM_QSTR(KO_QSTR_stderr), KO_ROM_PTR(&ko_sys_stderr_obj)},
    {KO_ROM_QSTR(KO_QSTR_modules), KO_ROM_PTR(&KO_STATE_VM(ko_loaded_modules_dict))},
};
static KO_DEFINE_CONST_DICT(ko_module_sys_globals, ko_module_sys_globals_table);

const ko_obj_module_t ko_module_sys = {{&ko_type_module}, (ko_obj_dict_t *)&ko_module_sys_globals};

// Names of sys that live in the interpreter state, in the order of KO_STATE_VM(sys_mutable).
static const uint16_t sys_mutable_keys[] = {KO_QSTR_path, KO_QSTRnull};
static_assert(KO_ARRAY_SIZE(sys_mutable_keys) == KO_SYS_MUTABLE_NUM + 1);

void ko_module_sys_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest) {
    (void)self_in;
    ko_module_generic_attr(attr, dest, sys_mutable_keys, KO_STATE_VM(sys_mutable));
}
