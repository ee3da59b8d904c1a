// Fuzz target for the two formatting languages and the str methods that parse their arguments.
// The input is split at its first NUL: the text before it is used as a str.format template and
// as a % template (as str when it is valid UTF-8, and always as bytes), the rest as the subject
// of the searching, splitting and stripping methods. A fixed set of arguments of several types
// is offered. Every run must return or raise one of the errors bad input may cause; anything
// else, a crash, a hang or a sanitizer report is a finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objstr.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/state.h"
#include "py/unicode.h"

namespace {

alignas(16) uint8_t heap_mem[64 * 1024];

bool is_expected_error(ko_obj_t exc) {
    return fuzz::is_one_of(exc,
                           {&ko_type_ValueError, &ko_type_TypeError, &ko_type_IndexError,
                            &ko_type_KeyError, &ko_type_NotImplementedError, &ko_type_OverflowError,
                            &ko_type_MemoryError, &ko_type_UnicodeError, &ko_type_RuntimeError});
}

[[noreturn]] void finding(ko_obj_t exc) {
    fprintf(stderr, "strformat_fuzz: unexpected %s\n", qstr_str(ko_obj_get_type(exc)->name));
    abort();
}

// Runs f under a handler; only the errors of bad input may come out.
template <typename F> void guarded(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
    } else if (!is_expected_error((ko_obj_t)nlr.ret_val)) {
        finding((ko_obj_t)nlr.ret_val);
    }
}

ko_obj_t call(const void *method, size_t n, const ko_obj_t *args) {
    return ko_call_function_n_kw(KO_OBJ_FROM_PTR(method), n, 0, args);
}

// A subscript load through the type's slot (the generic operation also checks the board's stack
// guard, which a host program does not have).
ko_obj_t load(ko_obj_t o, ko_obj_t index) {
    return KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(o), subscr)(o, index, KO_OBJ_SENTINEL);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh_interpreter(heap_mem);
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    size_t tlen = nul ? (size_t)(nul - data) : size;
    const uint8_t *rest = nul ? nul + 1 : data + size;
    size_t rlen = data + size - rest;

    guarded([&] {
        ko_obj_t args[8] = {
            KO_OBJ_NEW_SMALL_INT(-42),
            ko_obj_new_float(2.5f),
            ko_obj_new_str("t\xc3\xa9x", 4),
            ko_obj_new_bytes((const uint8_t *)"b\xff", 2),
            ko_const_none,
            ko_const_true,
            ko_obj_new_int_from_ll(-123456789012345LL),
            KO_OBJ_NEW_SMALL_INT(0x263a),
        };
        ko_obj_t tuple = ko_obj_new_tuple(8, args);
        ko_obj_t bytes_tmpl = ko_obj_new_bytes(data, tlen);
        guarded([&] { ko_binary_op(KO_BINARY_OP_MODULO, bytes_tmpl, tuple); });
        guarded([&] { ko_binary_op(KO_BINARY_OP_MODULO, bytes_tmpl, args[0]); });
        if (utf8_check(data, tlen)) {
            ko_obj_t tmpl = ko_obj_new_str((const char *)data, tlen);
            ko_obj_t fargs[9] = {tmpl};
            memcpy(fargs + 1, args, sizeof(args));
            guarded([&] { call(&str_format_obj, 9, fargs); });
            guarded([&] { call(&str_format_obj, 1, fargs); });
            guarded([&] { ko_binary_op(KO_BINARY_OP_MODULO, tmpl, tuple); });
            guarded([&] { ko_binary_op(KO_BINARY_OP_MODULO, tmpl, args[2]); });
        }
        // The methods, on the rest as str (when valid) and as bytes, with the template as the
        // pattern argument.
        ko_obj_t subjects[2] = {ko_obj_new_bytes(rest, rlen), KO_OBJ_NULL};
        ko_obj_t patterns[2] = {bytes_tmpl, KO_OBJ_NULL};
        if (utf8_check(rest, rlen) && utf8_check(data, tlen)) {
            subjects[1] = ko_obj_new_str((const char *)rest, rlen);
            patterns[1] = ko_obj_new_str((const char *)data, tlen);
        }
        static const void *const methods2[] = {
            &str_find_obj,  &str_rfind_obj,  &str_index_obj,      &str_rindex_obj,
            &str_split_obj, &str_rsplit_obj, &str_startswith_obj, &str_endswith_obj,
            &str_strip_obj, &str_lstrip_obj, &str_rstrip_obj,     &str_count_obj,
        };
        for (int k = 0; k < 2; ++k) {
            if (subjects[k] == KO_OBJ_NULL) {
                continue;
            }
            ko_obj_t a[4] = {subjects[k], patterns[k], KO_OBJ_NEW_SMALL_INT((ko_int_t)tlen % 7 - 3),
                             KO_OBJ_NEW_SMALL_INT((ko_int_t)rlen % 5 - 2)};
            for (const void *m : methods2) {
                for (size_t n = 2; n <= 4; ++n) {
                    guarded([&] { call(m, n, a); });
                }
            }
            ko_obj_t r[4] = {subjects[k], patterns[k], patterns[k], a[2]};
            guarded([&] { call(&str_replace_obj, 3, r); });
            guarded([&] { call(&str_replace_obj, 4, r); });
            guarded([&] { load(subjects[k], a[2]); });
            guarded([&] { load(subjects[k], ko_obj_new_slice(a[2], a[3], ko_const_none)); });
            guarded([&] { ko_obj_bytes_fromhex(KO_OBJ_FROM_PTR(&ko_type_bytes), subjects[k]); });
        }
    });
    gc_deinit();
    return 0;
}
