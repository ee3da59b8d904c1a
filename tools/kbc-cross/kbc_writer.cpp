// Writing precompiled .kbc files from a compiled module (see kbc_writer.h for the layout rules).
#include "tools/kbc-cross/kbc_writer.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "py/bc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/qstr.h"

// Object kinds of the file (the loader's KO_PERSISTENT_OBJ_*).
enum : uint8_t {
    OBJ_NONE = 1,
    OBJ_FALSE = 2,
    OBJ_TRUE = 3,
    OBJ_ELLIPSIS = 4,
    OBJ_STR = 5,
    OBJ_BYTES = 6,
    OBJ_INT = 7,
    OBJ_FLOAT = 8,
    OBJ_TUPLE = 10,
};

static void put_uint(vstr_t *out, size_t v) {
    ko_encode_uint(v, [out](uint8_t b) { vstr_add_byte(out, b); });
}

// Length, the bytes, then (for names, STR and BYTES) the terminating zero the loader expects.
static void put_text(vstr_t *out, size_t len_field, const char *data, size_t len, bool zero) {
    put_uint(out, len_field);
    vstr_add_strn(out, data, len);
    if (zero) {
        vstr_add_byte(out, 0);
    }
}

static void put_qstr(vstr_t *out, qstr q) {
    if (q < KO_QSTRnumber_of_static) {
        put_uint(out, q << 1 | 1);
        return;
    }
    size_t len;
    const char *data = (const char *)qstr_data(q, &len);
    put_text(out, len << 1, data, len, true);
}

// True when the float parser reads text[0..len) as exactly the word f.
static bool reads_back(const char *text, size_t len, ko_obj_t f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        bool same = ko_parse_num_float(text, len, false, nullptr) == f;
        nlr_pop();
        return same;
    }
    return false; // text the parser refuses
}

bool kbc_float_text(ko_obj_t f, char *buf, size_t buf_size) {
    ko_float_t value = ko_obj_float_get(f);
    if (value != value) {
        snprintf(buf, buf_size, "nan");
        return true; // every NaN is the one word
    }
    // The shortest of the usual forms, "inf" and "-inf" included.
    for (int prec = 1; prec <= 17; prec++) {
        int n = snprintf(buf, buf_size, "%.*g", prec, (double)value);
        if (n > 0 && (size_t)n < buf_size && reads_back(buf, (size_t)n, f)) {
            return true;
        }
    }
    // The parser works in single precision and rounds more than once, so a value made by
    // arithmetic (a folded constant expression) may lie between the values that those texts
    // read as. Every value it can read is some mantissa of at most ten digits times a power of
    // ten: try the mantissas nearest to the value at each length.
    double mag = value < 0 ? -(double)value : (double)value;
    int exp10 = (int)floor(log10(mag));
    for (int digits = 1; digits <= 10; digits++) {
        int e = exp10 - (digits - 1);
        double m0 = floor(mag / pow(10.0, e) + 0.5);
        for (int k = 0; k <= 400; k++) {
            double m = m0 + ((k & 1) ? (k + 1) / 2 : -(k / 2));
            if (m <= 0) {
                continue;
            }
            int n = snprintf(buf, buf_size, "%s%.0fe%d", value < 0 ? "-" : "", m, e);
            if (n > 0 && (size_t)n < buf_size && reads_back(buf, (size_t)n, f)) {
                return true;
            }
        }
    }
    return false;
}

static const char *put_obj(vstr_t *out, ko_obj_t o, unsigned depth) {
    if (depth > KO_PERSISTENT_MAX_OBJ_DEPTH) {
        return "constant tuples nested too deeply for a .kbc file";
    }
    if (o == ko_const_none) {
        vstr_add_byte(out, OBJ_NONE);
    } else if (o == ko_const_false) {
        vstr_add_byte(out, OBJ_FALSE);
    } else if (o == ko_const_true) {
        vstr_add_byte(out, OBJ_TRUE);
    } else if (o == ko_const_ellipsis) {
        vstr_add_byte(out, OBJ_ELLIPSIS);
    } else if (ko_obj_is_str(o) || ko_obj_is_exact_type(o, &ko_type_bytes)) {
        // Interned names inside constant tuples are stored as str text too.
        bool is_str = ko_obj_is_str(o);
        size_t len;
        const char *data = ko_obj_str_get_data(o, &len);
        vstr_add_byte(out, is_str ? OBJ_STR : OBJ_BYTES);
        put_text(out, len, data, len, true);
    } else if (ko_obj_is_int(o)) {
        vstr_t text;
        ko_print_t print;
        vstr_init_print(&text, 16, &print);
        ko_obj_print_helper(&print, o, PRINT_STR);
        vstr_add_byte(out, OBJ_INT);
        put_text(out, text.len, text.buf, text.len, false);
        vstr_clear(&text);
    } else if (ko_obj_is_float(o)) {
        char buf[40];
        if (!kbc_float_text(o, buf, sizeof(buf))) {
            return "a float constant has no text that reads back exactly";
        }
        vstr_add_byte(out, OBJ_FLOAT);
        put_text(out, strlen(buf), buf, strlen(buf), false);
    } else if (ko_obj_is_exact_type(o, &ko_type_tuple)) {
        size_t n;
        ko_obj_t *items;
        ko_obj_tuple_get(o, &n, &items);
        vstr_add_byte(out, OBJ_TUPLE);
        put_uint(out, n);
        for (size_t i = 0; i < n; i++) {
            if (const char *err = put_obj(out, items[i], depth + 1)) {
                return err;
            }
        }
    } else {
        return "a constant of a kind the file format cannot hold";
    }
    return nullptr;
}

static const char *put_raw_code(vstr_t *out, const ko_raw_code_t *rc, unsigned depth) {
    if (depth > KO_PERSISTENT_MAX_CODE_DEPTH) {
        return "functions nested too deeply for a .kbc file";
    }
    if (rc->kind != KO_CODE_BYTECODE) {
        return "code that is not bytecode";
    }
    // Kind 0 (bytecode) in the low two bits, the children flag in bit 2.
    put_uint(out, (size_t)rc->fun_data_len << 3 | (rc->n_children > 0 ? 4 : 0));
    vstr_add_strn(out, (const char *)rc->fun_data, rc->fun_data_len);
    if (rc->n_children > 0) {
        put_uint(out, rc->n_children);
        for (size_t i = 0; i < rc->n_children; i++) {
            if (const char *err = put_raw_code(out, rc->children[i], depth + 1)) {
                return err;
            }
        }
    }
    return nullptr;
}

const char *kbc_write_module(const ko_compiled_module_t *cm, vstr_t *out) {
    // Sub-version 3 with no native architecture; the small-integer width of this system.
    vstr_add_byte(out, KBC_WRITER_MAGIC);
    vstr_add_byte(out, KBC_WRITER_VERSION);
    vstr_add_byte(out, KBC_WRITER_SUB_VERSION);
    vstr_add_byte(out, KO_SMALL_INT_BITS);
    put_uint(out, cm->n_qstr);
    put_uint(out, cm->n_obj);
    for (size_t i = 0; i < cm->n_qstr; i++) {
        put_qstr(out, cm->context->constants.qstr_table[i]);
    }
    for (size_t i = 0; i < cm->n_obj; i++) {
        if (const char *err = put_obj(out, cm->context->constants.obj_table[i], 0)) {
            return err;
        }
    }
    return put_raw_code(out, cm->rc, 0);
}
