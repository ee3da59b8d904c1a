// Fuzz target for struct formats and the buffer types. The input is split at its first NUL:
// the text before it is a struct format, used with calcsize, pack (with a fixed set of values
// of several types), pack_into a bytearray and unpack_from the rest of the input; the first
// byte of the rest picks an array typecode, and the rest then drives construction from bytes,
// slice loads and stores with growth and shrinking, appends, repetition and memoryview slices.
// Every run must return or raise one of the errors bad input may cause; anything else, a crash,
// a hang or a sanitizer report is a finding.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objarray.h"
#include "py/objmodule.h"
#include "py/runtime.h"

namespace {

alignas(16) uint8_t heap_mem[64 * 1024];

bool is_expected_error(ko_obj_t exc) {
    return fuzz::is_one_of(exc, {&ko_type_ValueError, &ko_type_TypeError, &ko_type_IndexError,
                                 &ko_type_NotImplementedError, &ko_type_OverflowError,
                                 &ko_type_MemoryError, &ko_type_RuntimeError});
}

[[noreturn]] void finding(ko_obj_t exc) {
    fprintf(stderr, "binary_fuzz: unexpected %s\n", qstr_str(ko_obj_get_type(exc)->name));
    abort();
}

template <typename F> void guarded(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
    } else if (!is_expected_error((ko_obj_t)nlr.ret_val)) {
        finding((ko_obj_t)nlr.ret_val);
    }
}

ko_obj_t struct_fun(qstr name) {
    return ko_load_attr(KO_OBJ_FROM_PTR(&ko_module_struct), name);
}

ko_obj_t subscr(ko_obj_t o, ko_obj_t index, ko_obj_t value) {
    return KO_OBJ_TYPE_GET_SLOT(ko_obj_get_type(o), subscr)(o, index, value);
}

ko_obj_t I(ko_int_t v) {
    return KO_OBJ_NEW_SMALL_INT(v);
}

const char typecodes[] = "bBhHiIlLqQfdex";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::fresh_interpreter(heap_mem);
    const uint8_t *nul = (const uint8_t *)memchr(data, 0, size);
    size_t flen = nul ? (size_t)(nul - data) : size;
    const uint8_t *rest = nul ? nul + 1 : data + size;
    size_t rlen = data + size - rest;

    guarded([&] {
        // struct: the format as text (the module reads it up to a NUL, so there is none inside)
        ko_obj_t fmt = ko_obj_new_bytes(data, flen);
        ko_obj_t raw = ko_obj_new_bytes(rest, rlen);
        guarded([&] { ko_call_function_1(struct_fun(KO_QSTR_calcsize), fmt); });
        ko_obj_t vals[9] = {fmt,
                            I(-1),
                            I(200),
                            ko_obj_new_float(1.5f),
                            ko_obj_new_int_from_ll(1LL << 40),
                            raw,
                            I(7),
                            ko_const_true,
                            I(0)};
        for (size_t n = 1; n <= 9; n++) {
            guarded([&] { ko_call_function_n_kw(struct_fun(KO_QSTR_pack), n, 0, vals); });
        }
        ko_obj_t target = ko_obj_new_bytearray(rlen, rest);
        for (ko_int_t off : {0, 1, -3}) {
            ko_obj_t into[6] = {fmt, target, I(off), I(5), ko_obj_new_float(-2.0f), raw};
            for (size_t n = 3; n <= 6; n++) {
                guarded([&] { ko_call_function_n_kw(struct_fun(KO_QSTR_pack_into), n, 0, into); });
            }
            ko_obj_t from[3] = {fmt, raw, I(off)};
            guarded([&] { ko_call_function_n_kw(struct_fun(KO_QSTR_unpack_from), 3, 0, from); });
        }
        ko_obj_t un[2] = {fmt, raw};
        guarded([&] { ko_call_function_n_kw(struct_fun(KO_QSTR_unpack), 2, 0, un); });

        // arrays: a typecode from the first byte, the contents from the rest
        if (rlen == 0) {
            return;
        }
        char code = typecodes[rest[0] % (sizeof(typecodes) - 1)];
        ko_obj_t code_str = ko_obj_new_str(&code, 1);
        ko_obj_t a = KO_OBJ_NULL;
        ko_obj_t cargs[2] = {code_str, ko_obj_new_bytes(rest + 1, rlen - 1)};
        guarded([&] {
            a = KO_OBJ_TYPE_GET_SLOT(&ko_type_array, make_new)(&ko_type_array, 2, 0, cargs);
        });
        if (a == KO_OBJ_NULL) {
            cargs[1] = ko_obj_new_list(0, nullptr);
            guarded([&] {
                a = KO_OBJ_TYPE_GET_SLOT(&ko_type_array, make_new)(&ko_type_array, 2, 0, cargs);
            });
        }
        ko_obj_t b = ko_obj_new_bytearray(rlen, rest);
        ko_obj_t view = KO_OBJ_NULL;
        guarded([&] {
            view =
                KO_OBJ_TYPE_GET_SLOT(&ko_type_memoryview, make_new)(&ko_type_memoryview, 1, 0, &b);
        });
        // The rest of the bytes, two at a time, are operations with small signed arguments.
        for (size_t i = 1; i + 2 < rlen && i < 96; i += 3) {
            ko_int_t x = (int8_t)rest[i + 1] % 24, y = (int8_t)rest[i + 2] % 24;
            ko_obj_t sl = ko_obj_new_slice(I(x), I(y), ko_const_none);
            ko_obj_t targets[3] = {a, b, view};
            for (ko_obj_t t : targets) {
                if (t == KO_OBJ_NULL) {
                    continue;
                }
                switch (rest[i] % 10) {
                    case 0: guarded([&] { subscr(t, sl, KO_OBJ_SENTINEL); }); break;
                    case 1: guarded([&] { subscr(t, sl, subscr(t, sl, KO_OBJ_SENTINEL)); }); break;
                    case 2: guarded([&] { subscr(t, sl, t); }); break;
                    case 3: guarded([&] { subscr(t, sl, b); }); break;
                    case 4: guarded([&] { subscr(t, I(x), I(y * 11)); }); break;
                    case 5:
                        guarded([&] { ko_binary_op(KO_BINARY_OP_INPLACE_MULTIPLY, t, I(y % 4)); });
                        break;
                    case 6: guarded([&] { ko_obj_array_append(t, I(x)); }); break;
                    case 7: guarded([&] { ko_binary_op(KO_BINARY_OP_INPLACE_ADD, t, b); }); break;
                    case 8:
                        guarded(
                            [&] { ko_binary_op(KO_BINARY_OP_EQUAL, t, a == KO_OBJ_NULL ? b : a); });
                        break;
                    default:
                        guarded([&] {
                            ko_binary_op(KO_BINARY_OP_ADD, t, view == KO_OBJ_NULL ? b : view);
                        });
                        break;
                }
            }
        }
        // Whatever the operations left must still read back in full.
        ko_obj_t targets[3] = {a, b, view};
        for (ko_obj_t t : targets) {
            if (t != KO_OBJ_NULL) {
                ko_buffer_info_t bi;
                ko_get_buffer_raise(t, &bi, KO_BUFFER_READ);
                volatile uint8_t sum = 0;
                for (size_t k = 0; k < bi.len; k++) {
                    sum = sum + ((const uint8_t *)bi.buf)[k];
                }
            }
        }
    });
    gc_deinit();
    return 0;
}
