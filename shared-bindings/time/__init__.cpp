// The time module: the supervisor's clocks, sleeping through the supervisor's delay (background
// work keeps running), and calendar conversion with struct_time. The board has no real-time
// clock, so the current date is unknown: time() and localtime() without seconds refuse.
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/objnamedtuple.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "shared/timeutils/timeutils.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

// Seconds since 1970 that this calendar handles: 2000-01-01 up to the end of 2099.
#define TIME_FIRST_SECONDS (946684800u)
// The end is exclusive. Both limits fit in 32 unsigned bits, so a checked timestamp can be held in
// a uint32_t, though not in a signed 32-bit integer.
#define TIME_END_SECONDS   (4102444800u)

// ---------------------------------------------------------------------------------------------
// struct_time: a named tuple type in flash with its own constructor, struct_time(seq)

struct struct_time_type_t {
    // Mirrors the layout of ko_obj_namedtuple_type_t with room for exactly 8 slots, so the stock
    // named tuple functions can read the field names from this constant object.
    ko_obj_full_type_t<8> base;
    size_t n_fields;
    qstr fields[9];
};
// Changing the number of slots would shift the fields array. This stops the build if it no longer
// lies where the named tuple functions look for it.
static_assert(offsetof(struct_time_type_t, fields) == offsetof(ko_obj_namedtuple_type_t, fields));

static ko_obj_t struct_time_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const ko_obj_t *args);

// The small numbers are one-based positions in the pointer list at the end, and 0 means the slot
// is absent. attr is 5, for example, and the fifth pointer is ko_obj_namedtuple_attr. Inserting or
// removing a pointer means renumbering those after it.
static const struct_time_type_t struct_time_type = {
    {{&ko_type_type},
     KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE,
     KO_QSTR_struct_time,
     1, // make_new
     2, // print
     0,
     3, // unary_op
     4, // binary_op
     5, // attr
     6, // subscr
     7, // iter
     0,
     0,
     8, // parent
     0,
     {(const void *)struct_time_make_new, (const void *)ko_obj_namedtuple_print,
      (const void *)ko_obj_tuple_unary_op, (const void *)ko_obj_tuple_binary_op,
      (const void *)ko_obj_namedtuple_attr, (const void *)ko_obj_tuple_subscr,
      (const void *)ko_obj_tuple_getiter, (const void *)&ko_type_tuple}},
    9,
    {KO_QSTR_tm_year, KO_QSTR_tm_mon, KO_QSTR_tm_mday, KO_QSTR_tm_hour, KO_QSTR_tm_min,
     KO_QSTR_tm_sec, KO_QSTR_tm_wday, KO_QSTR_tm_yday, KO_QSTR_tm_isdst},
};
#define STRUCT_TIME_TYPE ((const ko_obj_type_t *)&struct_time_type)

// Copies nine references without looking at them, so the caller must supply at least nine items.
// Their types are not checked here: a wrong one shows up when mktime() converts the field.
static ko_obj_t struct_time_new(const ko_obj_t *items) {
    ko_obj_tuple_t *t = ko_obj_malloc_var(ko_obj_tuple_t, items, ko_obj_t, 9, STRUCT_TIME_TYPE);
    t->len = 9;
    for (size_t i = 0; i < 9; i++) {
        t->items[i] = items[i];
    }
    return KO_OBJ_FROM_PTR(t);
}

static ko_obj_t struct_time_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 1, 1, false);
    size_t len;
    ko_obj_t *items;
    ko_obj_get_array(args[0], &len, &items);
    // The length has to be checked before struct_time_new, which reads nine items whatever the
    // sequence holds.
    ko_arg_validate_length((ko_int_t)len, 9, KO_QSTR_value);
    return struct_time_new(items);
}

// Expects a timestamp already checked against the calendar's limits, as localtime() does. The last
// field, daylight saving, is -1, which means unknown.
static ko_obj_t struct_time_from_seconds(uint32_t t) {
    timeutils_struct_time_t tm;
    timeutils_seconds_since_1970_to_struct_time(t, &tm);
    ko_obj_t items[9] = {
        KO_OBJ_NEW_SMALL_INT(tm.tm_year), KO_OBJ_NEW_SMALL_INT(tm.tm_mon),
        KO_OBJ_NEW_SMALL_INT(tm.tm_mday), KO_OBJ_NEW_SMALL_INT(tm.tm_hour),
        KO_OBJ_NEW_SMALL_INT(tm.tm_min),  KO_OBJ_NEW_SMALL_INT(tm.tm_sec),
        KO_OBJ_NEW_SMALL_INT(tm.tm_wday), KO_OBJ_NEW_SMALL_INT(tm.tm_yday),
        KO_OBJ_NEW_SMALL_INT(-1),
    };
    return struct_time_new(items);
}

// ---------------------------------------------------------------------------------------------
// Clocks

static ko_obj_t time_monotonic(void) {
    // Converted in two 32-bit halves: the board's library turns a 64-bit integer into a float
    // through double arithmetic, which would cost kilobytes of flash for this one call.
    uint64_t ms = supervisor_ticks_ms64();
    // For 4294972296 ms the halves are 1 and 5000, giving 1 * 4294967296 + 5000. A float gets
    // coarser as the count grows, while monotonic_ns() works in integers throughout.
    ko_float_t f = (ko_float_t)(uint32_t)(ms >> 32) * 4294967296.0f + (ko_float_t)(uint32_t)ms;
    return ko_obj_new_float(f / 1000.0f);
}
static KO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static ko_obj_t time_monotonic_ns(void) {
    uint8_t sub = 0;
    // Ticks and subticks come from one call, so they belong to the same instant. 1024 ticks give
    // 999999488 + 512, exactly 1000000000 ns. The highest subtick, 31, adds 946058 ns, less than a
    // whole tick, so the result does not run backwards at a tick boundary.
    uint64_t ticks = port_get_raw_ticks(&sub);
    // 1/1024 s is 976562.5 ns and a subtick 1/32 of that (30518 ns, rounded).
    uint64_t ns = ticks * 976562 + ticks / 2 + (uint64_t)sub * 30518;
    // A small int needs no allocation. Larger values become an integer object on the heap.
    if (ns <= (uint64_t)KO_SMALL_INT_MAX) {
        return KO_OBJ_NEW_SMALL_INT((ko_int_t)ns);
    }
    return ko_obj_new_int_from_ull(ns);
}
static KO_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

static ko_obj_t time_sleep(ko_obj_t seconds_in) {
    // Adding 0.5 makes the later truncation round to the nearest millisecond: 0.0016 s becomes 2.1
    // and then 2. A tiny negative such as -0.001 s becomes -0.5 and sleeps for 0 ms, while -0.002
    // s becomes -1.5 and is refused.
    ko_float_t ms = ko_obj_get_float(seconds_in) * 1000.0f + 0.5f;
    if (!(ms > -1.0f)) { // negative once truncated, or NaN
        ko_raise_ValueError_varg(KO_ERROR_TEXT("%q must be >= %d"), KO_QSTR_seconds, 0);
    }
    // Converting a float that does not fit in the integer type is undefined in C++, so huge values
    // and infinity are capped first, at about 49.7 days.
    uint32_t delay = ms >= 4294967295.0f ? UINT32_MAX : (uint32_t)ms;
    ko_hal_delay_ms(delay);
    // The delay stops early for a pending exception (a reload, say): raise it now.
    ko_handle_pending(true);
    return ko_const_none;
}
static KO_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

[[noreturn]] static void raise_no_rtc(void) {
    ko_raise_RuntimeError(KO_ERROR_TEXT("RTC is not supported on this board"));
}

static ko_obj_t time_time(void) {
    raise_no_rtc();
}
static KO_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

// ---------------------------------------------------------------------------------------------
// Calendar

static ko_obj_t time_localtime(size_t n_args, const ko_obj_t *args) {
    // The count is tested first because args[0] does not exist in a call without arguments.
    if (n_args == 0 || args[0] == ko_const_none) {
        raise_no_rtc();
    }
    ko_obj_t secs = args[0];
    if (ko_obj_is_float(secs)) {
        // Turns a float into an integer object, small or big, so that the code below has just
        // those two forms to handle.
        secs = ko_obj_new_int_from_float(ko_obj_float_get(secs));
    }
    uint32_t t = 0;
    bool in_range;
    if (ko_obj_is_exact_type(secs, &ko_type_int)) {
        // Big values: only those of 32 unsigned bits can be dates here.
        in_range = ko_obj_int_fits_bytes(secs, 4, false);
        if (in_range) {
            uint8_t b[4];
            ko_obj_int_to_bytes_impl(secs, false, 4, b);
            // The bytes come lowest first: 1700000000, or 0x6553F100, arrives as 00 F1 53 65. Each
            // is widened before its shift, since a high byte shifted by 24 could overflow a signed
            // int.
            t = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
        }
    } else {
        // Small ints take this path. A negative value wraps when stored in t, but in_range is
        // already false and the check below refuses it.
        ko_int_t v = ko_obj_get_int(secs);
        in_range = v >= 0;
        t = (uint32_t)v;
    }
    if (!in_range || t < TIME_FIRST_SECONDS || t >= TIME_END_SECONDS) {
        ko_raise_msg(&ko_type_OverflowError,
                     KO_ERROR_TEXT("timestamp out of range for platform time_t"));
    }
    return struct_time_from_seconds(t);
}
static KO_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(time_localtime_obj, 0, 1, time_localtime);

static ko_obj_t time_mktime(ko_obj_t t_in) {
    // The match is on the exact type, so lists and other named tuples are refused even when they
    // hold nine items.
    if (!ko_obj_is_exact_type(t_in, &ko_type_tuple) &&
        !ko_obj_is_exact_type(t_in, STRUCT_TIME_TYPE)) {
        ko_raise_TypeError_varg(KO_ERROR_TEXT("%q must be of type %q, not %q"), KO_QSTR_value,
                                KO_QSTR_tuple, ko_obj_get_type_qstr(t_in));
    }
    size_t len;
    ko_obj_t *items;
    ko_obj_tuple_get(t_in, &len, &items);
    // A struct_time has nine items by construction, so this catches plain tuples of another
    // length.
    if (len != 9) {
        ko_raise_TypeError_varg(
            KO_ERROR_TEXT("function takes %d positional arguments but %d were given"), 9, (int)len);
    }
    // Held in a variable of its own because timeutils_mktime_1970 takes it by address and can
    // adjust it when other fields carry over.
    int64_t year = ko_obj_get_int(items[0]);
    if (year < 2000) {
        ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("%q out of range"),
                          KO_QSTR_tm_year);
    }
    // Just the first six fields count. Weekday, day of the year and the daylight saving flag are
    // not read.
    uint32_t secs = timeutils_mktime_1970(&year, ko_obj_get_int(items[1]), ko_obj_get_int(items[2]),
                                          ko_obj_get_int(items[3]), ko_obj_get_int(items[4]),
                                          ko_obj_get_int(items[5]));
    // Carried fields can move the date out of the calendar's years.
    if (year < 1970 || year > 2099) {
        // Month 13 of 2099 would carry into 2100 and end here. The lower limit is 1970, not 2000,
        // so a date carried back a little can still be returned, although localtime() would not
        // accept it.
        ko_raise_msg_varg(&ko_type_OverflowError, KO_ERROR_TEXT("%q out of range"),
                          KO_QSTR_tm_year);
    }
    return ko_obj_new_int_from_uint(secs);
}
static KO_DEFINE_CONST_FUN_OBJ_1(time_mktime_obj, time_mktime);

static const ko_rom_map_elem_t time_module_globals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___name__), KO_ROM_QSTR(KO_QSTR_time)},
    {KO_ROM_QSTR(KO_QSTR_monotonic), KO_ROM_PTR(&time_monotonic_obj)},
    {KO_ROM_QSTR(KO_QSTR_sleep), KO_ROM_PTR(&time_sleep_obj)},
    {KO_ROM_QSTR(KO_QSTR_struct_time), KO_ROM_PTR(&struct_time_type)},
    {KO_ROM_QSTR(KO_QSTR_localtime), KO_ROM_PTR(&time_localtime_obj)},
    {KO_ROM_QSTR(KO_QSTR_mktime), KO_ROM_PTR(&time_mktime_obj)},
    {KO_ROM_QSTR(KO_QSTR_time), KO_ROM_PTR(&time_time_obj)},
    {KO_ROM_QSTR(KO_QSTR_monotonic_ns), KO_ROM_PTR(&time_monotonic_ns_obj)},
};
static KO_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

const ko_obj_module_t ko_module_time = {{&ko_type_module}, (ko_obj_dict_t *)&time_module_globals};
