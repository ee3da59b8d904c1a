// The supervisor module: how a running program talks to the supervisor. It asks for a reload,
// chooses the next program, reads why this pass runs, the millisecond counter and the previous
// traceback, and switches auto-reload and the status line. The entries that richer boards have
// (settings, terminal, USB identification) exist so that their programs import, and raise
// NotImplementedError. The module keeps no state: all of it is the supervisor's.
#include <cstring>

#include "py/enum.h"
#include "py/misc.h"
#include "py/objproperty.h"
#include "py/objstr.h"
#include "py/runtime.h"
#include "shared-bindings/util.h"
#include "supervisor/port.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/run_loop.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"

// ---- supervisor.RunReason and supervisor.SafeModeReason ----

extern const ko_obj_type_t supervisor_run_reason_type;
// Each enum value refers to its type, and each type reaches its values through its locals dict, so
// the types must be declared before either side can be defined. The extern declaration also gives
// the const object external linkage, which C++ would otherwise deny it at namespace scope.
extern const ko_obj_type_t supervisor_safe_mode_reason_type;

// Both enum types share this printer. It hands the module name to the helper, and the helper gets
// the concrete type from the object itself.
static void supervisor_enum_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    kr_enum_obj_print_helper(KO_QSTR_supervisor, print, self_in, kind);
}

// Each value ties a Python member to a constant of the supervisor. The getters below go the other
// way, passing the supervisor's number to kr_enum_find, so a new reason needs a value here and an
// entry in the table.
KR_ENUM_VALUE(supervisor_run_reason_type, STARTUP, RUN_REASON_STARTUP);
KR_ENUM_VALUE(supervisor_run_reason_type, AUTO_RELOAD, RUN_REASON_AUTO_RELOAD);
KR_ENUM_VALUE(supervisor_run_reason_type, SUPERVISOR_RELOAD, RUN_REASON_SUPERVISOR_RELOAD);
KR_ENUM_VALUE(supervisor_run_reason_type, REPL_RELOAD, RUN_REASON_REPL_RELOAD);

// A member missing from this table cannot be reached by name from Python, even if its value object
// is defined above.
static const ko_rom_map_elem_t run_reason_locals_table[] = {
    KR_ENUM_MAP_ENTRY(supervisor_run_reason_type, STARTUP),
    KR_ENUM_MAP_ENTRY(supervisor_run_reason_type, AUTO_RELOAD),
    KR_ENUM_MAP_ENTRY(supervisor_run_reason_type, SUPERVISOR_RELOAD),
    KR_ENUM_MAP_ENTRY(supervisor_run_reason_type, REPL_RELOAD),
};
static KO_DEFINE_CONST_DICT(run_reason_locals, run_reason_locals_table);

KO_DEFINE_CONST_OBJ_TYPE(supervisor_run_reason_type, KO_QSTR_RunReason, KO_TYPE_FLAG_NONE, print,
                         supervisor_enum_print, locals_dict, &run_reason_locals);

// The name is pasted onto SAFE_MODE_, so the Python member and the C constant cannot drift apart:
// USER, for example, becomes SAFE_MODE_USER. A name without a matching constant fails to compile.
#define SAFE_MODE_MEMBER(name)                                                                     \
    KR_ENUM_VALUE(supervisor_safe_mode_reason_type, name, SAFE_MODE_##name)
SAFE_MODE_MEMBER(NONE);
SAFE_MODE_MEMBER(BROWNOUT);
SAFE_MODE_MEMBER(FLASH_WRITE_FAIL);
SAFE_MODE_MEMBER(GC_ALLOC_OUTSIDE_VM);
SAFE_MODE_MEMBER(HARD_FAULT);
SAFE_MODE_MEMBER(INTERRUPT_ERROR);
SAFE_MODE_MEMBER(NLR_JUMP_FAIL);
SAFE_MODE_MEMBER(NO_KESTRELFS);
SAFE_MODE_MEMBER(NO_HEAP);
SAFE_MODE_MEMBER(PROGRAMMATIC);
SAFE_MODE_MEMBER(SDK_FATAL_ERROR);
SAFE_MODE_MEMBER(STACK_OVERFLOW);
SAFE_MODE_MEMBER(USB_BOOT_DEVICE_NOT_INTERFACE_ZERO);
SAFE_MODE_MEMBER(USB_TOO_MANY_ENDPOINTS);
SAFE_MODE_MEMBER(USB_TOO_MANY_INTERFACE_NAMES);
SAFE_MODE_MEMBER(USER);
SAFE_MODE_MEMBER(WATCHDOG);

// Every member defined with SAFE_MODE_MEMBER needs a matching line in the table below, so the two
// lists have to be changed together.
#define SAFE_MODE_ENTRY(name) KR_ENUM_MAP_ENTRY(supervisor_safe_mode_reason_type, name)
static const ko_rom_map_elem_t safe_mode_reason_locals_table[] = {
    SAFE_MODE_ENTRY(NONE),
    SAFE_MODE_ENTRY(BROWNOUT),
    SAFE_MODE_ENTRY(FLASH_WRITE_FAIL),
    SAFE_MODE_ENTRY(GC_ALLOC_OUTSIDE_VM),
    SAFE_MODE_ENTRY(HARD_FAULT),
    SAFE_MODE_ENTRY(INTERRUPT_ERROR),
    SAFE_MODE_ENTRY(NLR_JUMP_FAIL),
    SAFE_MODE_ENTRY(NO_KESTRELFS),
    SAFE_MODE_ENTRY(NO_HEAP),
    SAFE_MODE_ENTRY(PROGRAMMATIC),
    SAFE_MODE_ENTRY(SDK_FATAL_ERROR),
    SAFE_MODE_ENTRY(STACK_OVERFLOW),
    SAFE_MODE_ENTRY(USB_BOOT_DEVICE_NOT_INTERFACE_ZERO),
    SAFE_MODE_ENTRY(USB_TOO_MANY_ENDPOINTS),
    SAFE_MODE_ENTRY(USB_TOO_MANY_INTERFACE_NAMES),
    SAFE_MODE_ENTRY(USER),
    SAFE_MODE_ENTRY(WATCHDOG),
};
static KO_DEFINE_CONST_DICT(safe_mode_reason_locals, safe_mode_reason_locals_table);

KO_DEFINE_CONST_OBJ_TYPE(supervisor_safe_mode_reason_type, KO_QSTR_SafeModeReason,
                         KO_TYPE_FLAG_NONE, print, supervisor_enum_print, locals_dict,
                         &safe_mode_reason_locals);

// ---- supervisor.runtime ----

[[noreturn]] static void raise_not_implemented() {
    // Being marked noreturn lets functions that must return a ko_obj_t end with this call and have
    // no return statement of their own.
    ko_raise_type(&ko_type_NotImplementedError);
}

// Answers False instead of raising, so a program that tests for USB simply takes its unconnected
// path.
static ko_obj_t runtime_get_usb_connected(ko_obj_t) {
    return ko_const_false;
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_usb_connected_obj, runtime_get_usb_connected);
// The property has a getter and no setter, which makes it read-only from Python.
static KO_PROPERTY_GETTER(runtime_usb_connected_obj, &runtime_get_usb_connected_obj);

static ko_obj_t runtime_get_serial_connected(ko_obj_t) {
    return ko_obj_new_bool(serial_connected());
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_connected_obj, runtime_get_serial_connected);
static KO_PROPERTY_GETTER(runtime_serial_connected_obj, &runtime_get_serial_connected_obj);

static ko_obj_t runtime_get_serial_bytes_available(ko_obj_t) {
    return ko_obj_new_int_from_uint(serial_bytes_available());
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_serial_bytes_available_obj,
                                 runtime_get_serial_bytes_available);
static KO_PROPERTY_GETTER(runtime_serial_bytes_available_obj,
                          &runtime_get_serial_bytes_available_obj);

// Translates the supervisor's number into the enum object, so programs compare against RunReason
// members instead of raw integers.
static ko_obj_t runtime_get_run_reason(ko_obj_t) {
    return kr_enum_find(&supervisor_run_reason_type, supervisor_get_run_reason());
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_run_reason_obj, runtime_get_run_reason);
static KO_PROPERTY_GETTER(runtime_run_reason_obj, &runtime_get_run_reason_obj);

// Works like the run reason: the current safe mode code is looked up among the SafeModeReason
// values, so every code that get_safe_mode() can give should have a member there.
static ko_obj_t runtime_get_safe_mode_reason(ko_obj_t) {
    return kr_enum_find(&supervisor_safe_mode_reason_type, get_safe_mode());
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_safe_mode_reason_obj, runtime_get_safe_mode_reason);
static KO_PROPERTY_GETTER(runtime_safe_mode_reason_obj, &runtime_get_safe_mode_reason_obj);

static ko_obj_t runtime_get_autoreload(ko_obj_t) {
    return ko_obj_new_bool(autoreload_is_enabled());
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_autoreload_obj, runtime_get_autoreload);

// Any object is accepted and judged by its truth value, so 0 and None switch auto-reload off just
// as False does. The setting itself is held by the supervisor, and the getter asks for it anew on
// each read.
static ko_obj_t runtime_set_autoreload(ko_obj_t, ko_obj_t state) {
    if (ko_obj_is_true(state)) {
        autoreload_enable();
    } else {
        autoreload_disable();
    }
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(runtime_set_autoreload_obj, runtime_set_autoreload);
static KO_PROPERTY_GETSET(runtime_autoreload_obj, &runtime_get_autoreload_obj,
                          &runtime_set_autoreload_obj);

static ko_obj_t runtime_get_ble_workflow(ko_obj_t) {
    return ko_const_false;
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_ble_workflow_obj, runtime_get_ble_workflow);

// One setter serves three properties: ble_workflow, rgb_status_brightness and the status bar's
// display. It raises without looking at the value, so even assigning what the property already
// reads is refused.
static ko_obj_t runtime_set_not_implemented(ko_obj_t, ko_obj_t) {
    raise_not_implemented();
}
static KO_DEFINE_CONST_FUN_OBJ_2(runtime_set_not_implemented_obj, runtime_set_not_implemented);
static KO_PROPERTY_GETSET(runtime_ble_workflow_obj, &runtime_get_ble_workflow_obj,
                          &runtime_set_not_implemented_obj);

// Reading works and reports the supervisor's brightness, while writing goes to the shared setter
// that raises.
static ko_obj_t runtime_get_rgb_status_brightness(ko_obj_t) {
    return KO_OBJ_NEW_SMALL_INT(get_status_brightness());
}
static KO_DEFINE_CONST_FUN_OBJ_1(runtime_get_rgb_status_brightness_obj,
                                 runtime_get_rgb_status_brightness);
static KO_PROPERTY_GETSET(runtime_rgb_status_brightness_obj, &runtime_get_rgb_status_brightness_obj,
                          &runtime_set_not_implemented_obj);

// Most entries are property objects whose getter runs on access. display is a plain None stored in
// the table, so reading it runs no code.
static const ko_rom_map_elem_t runtime_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_usb_connected), KO_ROM_PTR(&runtime_usb_connected_obj)},
    {KO_ROM_QSTR(KO_QSTR_serial_connected), KO_ROM_PTR(&runtime_serial_connected_obj)},
    {KO_ROM_QSTR(KO_QSTR_serial_bytes_available), KO_ROM_PTR(&runtime_serial_bytes_available_obj)},
    {KO_ROM_QSTR(KO_QSTR_run_reason), KO_ROM_PTR(&runtime_run_reason_obj)},
    {KO_ROM_QSTR(KO_QSTR_safe_mode_reason), KO_ROM_PTR(&runtime_safe_mode_reason_obj)},
    {KO_ROM_QSTR(KO_QSTR_autoreload), KO_ROM_PTR(&runtime_autoreload_obj)},
    {KO_ROM_QSTR(KO_QSTR_ble_workflow), KO_ROM_PTR(&runtime_ble_workflow_obj)},
    {KO_ROM_QSTR(KO_QSTR_rgb_status_brightness), KO_ROM_PTR(&runtime_rgb_status_brightness_obj)},
    {KO_ROM_QSTR(KO_QSTR_display), KO_ROM_NONE},
};
static KO_DEFINE_CONST_DICT(runtime_locals, runtime_locals_table);

extern const ko_obj_type_t supervisor_runtime_type;
// The flag tells attribute access that the locals hold properties. Without it a lookup such as
// runtime.autoreload could yield the property object itself instead of calling its getter.
KO_DEFINE_CONST_OBJ_TYPE(supervisor_runtime_type, KO_QSTR_Runtime,
                         KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, locals_dict, &runtime_locals);

// The one instance that the module exports as runtime. It consists of a type pointer alone, which
// is why it can be constant and why the getters ignore their self argument.
static const ko_obj_base_t supervisor_runtime_obj = {&supervisor_runtime_type};

// ---- supervisor.status_bar ----

static ko_obj_t status_bar_get_console(ko_obj_t) {
    return ko_obj_new_bool(supervisor_status_bar_obj.console);
}
static KO_DEFINE_CONST_FUN_OBJ_1(status_bar_get_console_obj, status_bar_get_console);

// The getter reads the console field directly, but a write goes through the supervisor's function.
// Setting the field here instead would skip whatever else that function does on a change.
static ko_obj_t status_bar_set_console(ko_obj_t, ko_obj_t state) {
    supervisor_status_bar_set_console(ko_obj_is_true(state));
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_2(status_bar_set_console_obj, status_bar_set_console);
static KO_PROPERTY_GETSET(status_bar_console_obj, &status_bar_get_console_obj,
                          &status_bar_set_console_obj);

// Reading raises as well as writing, unlike runtime.display, which reads as None.
static ko_obj_t status_bar_get_display(ko_obj_t) {
    raise_not_implemented();
}
static KO_DEFINE_CONST_FUN_OBJ_1(status_bar_get_display_obj, status_bar_get_display);
static KO_PROPERTY_GETSET(status_bar_display_obj, &status_bar_get_display_obj,
                          &runtime_set_not_implemented_obj);

static const ko_rom_map_elem_t status_bar_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR_console), KO_ROM_PTR(&status_bar_console_obj)},
    {KO_ROM_QSTR(KO_QSTR_display), KO_ROM_PTR(&status_bar_display_obj)},
};
static KO_DEFINE_CONST_DICT(status_bar_locals, status_bar_locals_table);

extern const ko_obj_type_t supervisor_status_bar_type;
// No instance is created here: the module table exports supervisor_status_bar_obj, the same object
// whose console field the getter reads.
KO_DEFINE_CONST_OBJ_TYPE(supervisor_status_bar_type, KO_QSTR_Status_Bar,
                         KO_TYPE_FLAG_HAS_SPECIAL_ACCESSORS, locals_dict, &status_bar_locals);

// ---- module functions ----

static ko_obj_t supervisor_reload(void) {
    // The reason given here is what distinguishes a reload asked for by the program from an
    // automatic one or one from the REPL.
    reload_initiate(RUN_REASON_SUPERVISOR_RELOAD);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_0(supervisor_reload_obj, supervisor_reload);

// A str, bytes or None argument: its text ("" for None); else the type error naming `arg_name`.
static const char *text_or_none(ko_obj_t obj, qstr arg_name, size_t *len) {
    // None and an empty str both give a length of zero, so a caller that must tell them apart has
    // to look at the argument object again. The text is not copied: the pointer leads into the
    // Python object and is good just as long as that object lives.
    if (obj == ko_const_none) {
        *len = 0;
        return "";
    }
    if (!ko_obj_is_str_or_bytes(obj)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q or %q, not %q"), arg_name,
                                KO_QSTR_str, KO_QSTR_None, ko_obj_get_type_qstr(obj));
    }
    return ko_obj_str_get_data(obj, len);
}

// Works in three stages: parse and check all arguments, drop the old configuration, then build the
// new one in a single block of the port heap. The texts are copied because the Python strings go
// away with the interpreter, while the configuration is meant for the next run.
static ko_obj_t supervisor_set_next_code_file(size_t n_args, const ko_obj_t *pos_args,
                                              ko_map_t *kw_args) {
    // These are indexes into args, so their order must match the order of allowed_args exactly.
    enum {
        ARG_filename,
        ARG_working_directory,
        ARG_reload_on_success,
        ARG_reload_on_error,
        ARG_sticky_on_success,
        ARG_sticky_on_error,
        ARG_sticky_on_reload,
    };
    // filename has to be given, although None is a valid value for it. Everything after it can be
    // passed by keyword only, and the flags default to false.
    static const ko_arg_t allowed_args[] = {
        {KO_QSTR_filename, KO_ARG_REQUIRED | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_working_directory, KO_ARG_KW_ONLY | KO_ARG_OBJ, {.u_rom_obj = KO_ROM_NONE}},
        {KO_QSTR_reload_on_success, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_reload_on_error, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_sticky_on_success, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_sticky_on_error, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
        {KO_QSTR_sticky_on_reload, KO_ARG_KW_ONLY | KO_ARG_BOOL, {.u_bool = false}},
    };
    ko_arg_val_t args[KO_ARRAY_SIZE(allowed_args)];
    ko_arg_parse_all(n_args, pos_args, kw_args, KO_ARRAY_SIZE(allowed_args), allowed_args, args);

    size_t name_len, dir_len;
    const char *name = text_or_none(args[ARG_filename].u_obj, KO_QSTR_filename, &name_len);
    const char *dir =
        text_or_none(args[ARG_working_directory].u_obj, KO_QSTR_working_directory, &dir_len);
    // The five flags are independent bits in one byte. With reload_on_error and sticky_on_error
    // both true, options holds exactly those two bits.
    uint8_t options = 0;
    if (args[ARG_reload_on_success].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
    if (args[ARG_reload_on_error].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
    if (args[ARG_sticky_on_success].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_SUCCESS;
    if (args[ARG_sticky_on_error].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_ERROR;
    if (args[ARG_sticky_on_reload].u_bool) options |= SUPERVISOR_NEXT_CODE_OPT_STICKY_ON_RELOAD;

    // A str may hold a NUL; as a C string it would name another file.
    if (std::memchr(name, 0, name_len) || !path_exists(name)) {
        // Raised before the old configuration is touched, so a call with a bad name leaves the
        // earlier choice in force.
        ko_raise_ValueError(KO_ERROR_TEXT("File not found"));
    }
    // The test is on the object and not on dir_len, because an empty str also has length zero.
    // None skips the check, while an empty str still goes through path_exists.
    if (args[ARG_working_directory].u_obj != ko_const_none &&
        (std::memchr(dir, 0, dir_len) || !path_exists(dir))) {
        ko_arg_error_invalid(KO_QSTR_working_directory);
    }

    // From here on the arguments are known to be acceptable, so the earlier configuration can be
    // given up.
    port_free(next_code_configuration);
    // Cleared at once because the allocation below can fail and raise. The global would otherwise
    // keep pointing at freed memory.
    next_code_configuration = nullptr;
    // With no name and no flags there is nothing to remember, so the call amounts to a reset to
    // the default. A working directory given on its own does not change that.
    if (options == 0 && name_len == 0) return ko_const_none;

    // The struct and its texts share one block, so a single port_free releases everything. A
    // 7-character name and a 4-character directory need the struct plus 8 plus 5 bytes, counting
    // both terminators.
    size_t size = sizeof(supervisor_next_code_info_t) + name_len + 1;
    if (dir_len) size += dir_len + 1;
    supervisor_next_code_info_t *info = (supervisor_next_code_info_t *)port_malloc(size, false);
    // Raises instead of returning, so info is non-null below. The old configuration is already
    // gone by then and none is set.
    if (!info) m_malloc_fail(size);
    // Adding 1 to the struct pointer steps over the whole struct, to the first byte of the text
    // area.
    char *copy = (char *)(info + 1);
    std::memcpy(copy, name, name_len);
    // The terminator is written explicitly because memcpy copied just the name_len characters. The
    // earlier check for embedded NULs guarantees that the C string has the full length.
    copy[name_len] = 0;
    info->filename = copy;
    // Stays null when the directory was None or empty, and no space was reserved for it in that
    // case.
    info->working_directory = nullptr;
    if (dir_len) {
        // Skips the name and its terminator: after a 7-character name the directory starts 8 bytes
        // into the text area.
        char *dir_copy = copy + name_len + 1;
        std::memcpy(dir_copy, dir, dir_len);
        dir_copy[dir_len] = 0;
        info->working_directory = dir_copy;
    }
    // NEWLY_SET is added this late on purpose of the test above: had it been in options earlier,
    // options == 0 could not hold and the reset path would be dead.
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    // Published last, when every field is filled in, so the global does not point at a half-built
    // configuration.
    next_code_configuration = info;
    return ko_const_none;
}
// The minimum of 0 positional arguments lets filename be passed by keyword too. The argument
// parser is what enforces that it is present.
static KO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_next_code_file_obj, 0,
                                  supervisor_set_next_code_file);

// The 64-bit count is wrapped to fit a small int, so a reading needs no heap object. After a wrap
// a later reading is smaller than an earlier one, and programs must allow for that when they
// subtract.
static ko_obj_t supervisor_ticks_ms(void) {
    return KO_OBJ_NEW_SMALL_INT((ko_int_t)supervisor_ticks_ms_wrapped(supervisor_ticks_ms64()));
}
static KO_DEFINE_CONST_FUN_OBJ_0(supervisor_ticks_ms_obj, supervisor_ticks_ms);

// The supervisor's own text, not a copy: it stays in the port heap until the next program ends,
// after this interpreter (and the str) are gone.
static ko_obj_t supervisor_get_previous_traceback(void) {
    // The null test has to come before strlen, which requires a valid string. An empty text is
    // also reported as None, so a str result has at least one character.
    if (prev_traceback_string == nullptr) return ko_const_none;
    size_t len = std::strlen(prev_traceback_string);
    if (len == 0) return ko_const_none;
    // Just the str header is allocated on the interpreter's heap, and its data pointer leads to
    // the supervisor's buffer. That buffer must therefore stay unchanged for as long as the str
    // may be used.
    ko_obj_str_t *o = ko_obj_malloc(ko_obj_str_t, &ko_type_str);
    // Zero marks the hash as not yet computed.
    o->hash = 0;
    o->len = len;
    o->data = (const uint8_t *)prev_traceback_string;
    return KO_OBJ_FROM_PTR(o);
}
static KO_DEFINE_CONST_FUN_OBJ_0(supervisor_get_previous_traceback_obj,
                                 supervisor_get_previous_traceback);

static ko_obj_t supervisor_get_setting(size_t, const ko_obj_t *, ko_map_t *) {
    raise_not_implemented();
}
// The minimum of one positional argument is checked before the function runs, so a call without a
// name fails for its arguments and not with NotImplementedError.
static KO_DEFINE_CONST_FUN_OBJ_KW(supervisor_get_setting_obj, 1, supervisor_get_setting);

static ko_obj_t supervisor_reset_terminal(ko_obj_t, ko_obj_t) {
    raise_not_implemented();
}
static KO_DEFINE_CONST_FUN_OBJ_2(supervisor_reset_terminal_obj, supervisor_reset_terminal);

static ko_obj_t supervisor_set_usb_identification(size_t, const ko_obj_t *, ko_map_t *) {
    raise_not_implemented();
}
// Accepts any mix of positional and keyword arguments, so every call reaches the body and raises
// NotImplementedError.
static KO_DEFINE_CONST_FUN_OBJ_KW(supervisor_set_usb_identification_obj, 0,
                                  supervisor_set_usb_identification);

// runtime and status_bar are exported as ready instances, while RunReason and SafeModeReason are
// the types themselves, whose members are read as attributes.
static const ko_rom_map_elem_t supervisor_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_supervisor)},
    {KO_ROM_QSTR(KO_QSTR_runtime), KO_ROM_PTR(&supervisor_runtime_obj)},
    {KO_ROM_QSTR(KO_QSTR_reload), KO_ROM_PTR(&supervisor_reload_obj)},
    {KO_ROM_QSTR(KO_QSTR_RunReason), KO_ROM_PTR(&supervisor_run_reason_type)},
    {KO_ROM_QSTR(KO_QSTR_SafeModeReason), KO_ROM_PTR(&supervisor_safe_mode_reason_type)},
    {KO_ROM_QSTR(KO_QSTR_set_next_code_file), KO_ROM_PTR(&supervisor_set_next_code_file_obj)},
    {KO_ROM_QSTR(KO_QSTR_ticks_ms), KO_ROM_PTR(&supervisor_ticks_ms_obj)},
    {KO_ROM_QSTR(KO_QSTR_get_previous_traceback),
     KO_ROM_PTR(&supervisor_get_previous_traceback_obj)},
    {KO_ROM_QSTR(KO_QSTR_get_setting), KO_ROM_PTR(&supervisor_get_setting_obj)},
    {KO_ROM_QSTR(KO_QSTR_reset_terminal), KO_ROM_PTR(&supervisor_reset_terminal_obj)},
    {KO_ROM_QSTR(KO_QSTR_set_usb_identification),
     KO_ROM_PTR(&supervisor_set_usb_identification_obj)},
    {KO_ROM_QSTR(KO_QSTR_status_bar), KO_ROM_PTR(&supervisor_status_bar_obj)},
};
static KO_DEFINE_CONST_DICT(supervisor_module_globals, supervisor_module_globals_table);

extern const ko_obj_module_t ko_module_supervisor;
// The cast drops const to suit the type of the field. The dict and its table are constant, so
// nothing may write through this pointer.
const ko_obj_module_t ko_module_supervisor = {{&ko_type_module},
                                              (ko_obj_dict_t *)&supervisor_module_globals};
