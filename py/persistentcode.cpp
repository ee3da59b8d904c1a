// Loading precompiled .kbc files: the constant tables and the raw code tree of a module, read
// through a reader into the same records the compiler makes, so that importing skips compiling.
#include "py/bc.h"
#include "py/emitglue.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "py/reader.h"
#include "py/runtime.h"

#define KO_PERSISTENT_OBJ_FUN_TABLE (0)
#define KO_PERSISTENT_OBJ_NONE      (1)
#define KO_PERSISTENT_OBJ_FALSE     (2)
#define KO_PERSISTENT_OBJ_TRUE      (3)
#define KO_PERSISTENT_OBJ_ELLIPSIS  (4)
#define KO_PERSISTENT_OBJ_STR       (5)
#define KO_PERSISTENT_OBJ_BYTES     (6)
#define KO_PERSISTENT_OBJ_INT       (7)
#define KO_PERSISTENT_OBJ_FLOAT     (8)
#define KO_PERSISTENT_OBJ_COMPLEX   (9)
#define KO_PERSISTENT_OBJ_TUPLE     (10)

#define KBC_MAGIC         (0x56)
#define KBC_FOREIGN_MAGIC (0x4b)
#define KBC_VERSION       (6)
#define KBC_SUB_VERSION   (3)

[[noreturn]] static void raise_incompatible(void) {
    ko_raise_ValueError(KO_ERROR_TEXT("incompatible .kbc file"));
}

// Every read checks for the end of the file: a truncated file is refused instead of yielding
// garbage lengths.
static uint8_t read_byte(ko_reader_t *reader) {
    ko_uint_t b = reader->readbyte(reader->data);
    if (b == KO_READER_EOF) {
        raise_incompatible();
    }
    return (uint8_t)b;
}

static void read_bytes(ko_reader_t *reader, uint8_t *buf, size_t len) {
    while (len-- > 0) {
        *buf++ = read_byte(reader);
    }
}

static size_t read_uint(ko_reader_t *reader) {
    size_t unum = 0;
    for (;;) {
        uint8_t b = read_byte(reader);
        if (unum > (SIZE_MAX >> 7)) {
            raise_incompatible(); // no count of this size can be valid
        }
        unum = (unum << 7) | (b & 0x7f);
        if ((b & 0x80) == 0) {
            break;
        }
    }
    return unum;
}

// A count of elements of elem_size bytes, plus `extra` more elements, whose byte size must fit a
// word: a size that wrapped around would allocate a small block that the data then overruns.
static size_t checked_count(size_t n, size_t elem_size, size_t extra) {
    if (n > SIZE_MAX / elem_size - extra) {
        m_malloc_fail(SIZE_MAX);
    }
    return n;
}

// Names and str constants must be well-formed UTF-8, as the compiler makes them: every str
// operation relies on it, and a damaged file must not lead one to read past the text. Names
// end with their terminating zero, which must be there.
static void check_text(const char *text, size_t len, bool zero_follows) {
    if (!utf8_check((const uint8_t *)text, len) || (zero_follows && text[len] != '\0')) {
        raise_incompatible();
    }
}

static qstr load_qstr(ko_reader_t *reader) {
    size_t len = read_uint(reader);
    if (len & 1) {
        // A built-in name of the fixed pool, by id.
        size_t id = len >> 1;
        if (id >= KO_QSTRnumber_of_static) {
            raise_incompatible();
        }
        return id;
    }
    len >>= 1;
    if (len > 255) {
        raise_incompatible(); // longer than any name can be; no compiler writes it
    }
    char *str = (char *)m_malloc(len + 1);
    read_bytes(reader, (uint8_t *)str, len + 1); // the text and its terminating zero
    check_text(str, len, true);
    qstr qst = qstr_from_strn(str, len);
    m_free(str);
    return qst;
}

static ko_obj_t load_obj(ko_reader_t *reader, unsigned depth) {
    if (depth > KO_PERSISTENT_MAX_OBJ_DEPTH) {
        raise_incompatible(); // nesting no compiler produces; keeps the machine stack bounded
    }
    uint8_t obj_type = read_byte(reader);
    switch (obj_type) {
        case KO_PERSISTENT_OBJ_NONE: return ko_const_none;
        case KO_PERSISTENT_OBJ_FALSE: return ko_const_false;
        case KO_PERSISTENT_OBJ_TRUE: return ko_const_true;
        case KO_PERSISTENT_OBJ_ELLIPSIS: return ko_const_ellipsis;
        case KO_PERSISTENT_OBJ_TUPLE: {
            size_t len = read_uint(reader);
            ko_obj_t tuple = ko_obj_new_tuple(len, nullptr);
            size_t n;
            ko_obj_t *items;
            ko_obj_tuple_get(tuple, &n, &items);
            for (size_t i = 0; i < len; i++) {
                items[i] = load_obj(reader, depth + 1);
            }
            return tuple;
        }
        case KO_PERSISTENT_OBJ_STR:
        case KO_PERSISTENT_OBJ_BYTES:
        case KO_PERSISTENT_OBJ_INT:
        case KO_PERSISTENT_OBJ_FLOAT:
        case KO_PERSISTENT_OBJ_COMPLEX: {
            size_t len = checked_count(read_uint(reader), 1, 1);
            if (obj_type == KO_PERSISTENT_OBJ_BYTES && len == 0) {
                if (read_byte(reader) != 0) {
                    raise_incompatible(); // the terminating zero
                }
                return ko_const_empty_bytes;
            }
            vstr_t vstr;
            vstr_init_len(&vstr, len);
            read_bytes(reader, (uint8_t *)vstr.buf, len);
            if (obj_type == KO_PERSISTENT_OBJ_STR || obj_type == KO_PERSISTENT_OBJ_BYTES) {
                if (read_byte(reader) != 0) {
                    raise_incompatible(); // the terminating zero
                }
                if (obj_type == KO_PERSISTENT_OBJ_STR) {
                    check_text(vstr.buf, vstr.len, false);
                    return ko_obj_new_str_of_type(&ko_type_str, (const uint8_t *)vstr.buf,
                                                  vstr.len);
                }
                return ko_obj_new_bytes_from_vstr(&vstr);
            }
            ko_obj_t o;
            if (obj_type == KO_PERSISTENT_OBJ_INT) {
                o = ko_parse_num_integer(vstr.buf, vstr.len, 10, nullptr);
            } else {
                o = ko_parse_num_float(vstr.buf, vstr.len, obj_type == KO_PERSISTENT_OBJ_COMPLEX,
                                       nullptr);
            }
            vstr_clear(&vstr);
            return o;
        }
        default:
            // Function tables and unknown kinds are not part of this format.
            raise_incompatible();
    }
}

// ---------------------------------------------------------------------------------------------
// Checking a loaded function block
//
// The interpreter trusts a function block: it reads the prelude and the operands without bounds,
// and indexes the constant tables, the children and the frame's slots with the operands as they
// are. A block from a file is therefore checked once, before it becomes a raw code, so that a
// damaged file cannot make it read outside the block or the tables: every field and instruction
// must lie inside the block, every name, constant and child operand must name an entry that
// exists, every slot operand a slot of the frame, every jump an instruction of the block, and
// only a generator may yield. Then every path through the instructions must keep the value stack
// in the slots the locals leave free and the handlers in the frame's records (py/bcstack.cpp).

struct block_limits_t {
    size_t n_qstr, n_obj, n_children;
};

// A cursor over [p, end); reading past the end refuses the file.
struct block_cursor_t {
    const uint8_t *p, *end;
};

static uint8_t take_byte(block_cursor_t *c) {
    if (c->p >= c->end) {
        raise_incompatible();
    }
    return *c->p++;
}

static size_t take_uint(block_cursor_t *c) {
    size_t v = 0;
    uint8_t b;
    do {
        if (v > (SIZE_MAX >> 7)) {
            raise_incompatible();
        }
        b = take_byte(c);
        v = (v << 7) | (b & 0x7f);
    } while (b & 0x80);
    return v;
}

static void check_index(size_t index, size_t count) {
    if (index >= count) {
        raise_incompatible();
    }
}

static void check_block(const uint8_t *block, size_t len, const block_limits_t *limits) {
    block_cursor_t c = {block, block + len};
    // The signature and the size field, with no more bytes than their values can use.
    size_t sig_len = 1;
    while (take_byte(&c) & 0x80) {
        if (++sig_len > 9) {
            raise_incompatible();
        }
    }
    size_t size_len = 1;
    while (take_byte(&c) & 0x80) {
        if (++size_len > 5) {
            raise_incompatible();
        }
    }
    const uint8_t *p = block;
    ko_bc_prelude_sig_t sig = ko_bc_prelude_sig_decode(&p);
    size_t n_info, n_cell;
    ko_bc_prelude_size_decode(&p, &n_info, &n_cell);
    if (n_info > len || n_cell > len || (size_t)(c.end - c.p) <= n_info + n_cell ||
        sig.n_pos_args + sig.n_kwonly_args > sig.n_state || sig.n_def_pos_args > sig.n_pos_args ||
        sig.n_state > 0xffff || sig.n_exc_stack > 0xffff) {
        // Fields past the end, no instruction at all, or a frame larger than its 16-bit fields
        // (and the board's memory) can hold.
        raise_incompatible();
    }
    // The locals the block can reach: its arguments, then the highest slot an instruction or the
    // cell list names. The value stack may use the slots below them.
    size_t n_locals = sig.n_pos_args + sig.n_kwonly_args +
                      ((sig.scope_flags & KO_SCOPE_FLAG_VARARGS) ? 1 : 0) +
                      ((sig.scope_flags & KO_SCOPE_FLAG_VARKEYWORDS) ? 1 : 0);
    auto uses_local = [&n_locals](size_t slot) {
        if (slot + 1 > n_locals) {
            n_locals = slot + 1;
        }
    };

    // Code info: the simple name and the argument names, then the line table.
    block_cursor_t info = {c.p, c.p + n_info};
    check_index(take_uint(&info), limits->n_qstr);
    for (size_t i = 0; i < sig.n_pos_args + sig.n_kwonly_args; i++) {
        check_index(take_uint(&info), limits->n_qstr);
    }
    while (info.p < info.end) {
        if (take_byte(&info) & 0x80) {
            take_byte(&info); // the second byte of a long entry
        }
    }
    for (const uint8_t *cell = info.end; cell < info.end + n_cell; cell++) {
        check_index(*cell, sig.n_state);
        uses_local(*cell);
    }

    // The instructions; instruction starts are marked so that jumps can be checked after.
    const uint8_t *code = info.end + n_cell;
    size_t code_len = (size_t)(c.end - code);
    uint8_t *starts = m_new0(uint8_t, code_len / 8 + 1);
    c.p = code;
    while (c.p < c.end) {
        size_t at = (size_t)(c.p - code);
        starts[at / 8] |= (uint8_t)(1 << (at % 8));
        unsigned op = take_byte(&c);
        if (!ko_bc_is_opcode(op)) {
            raise_incompatible();
        }
        if (op >= KO_BC_LOAD_FAST_MULTI && op < KO_BC_LOAD_FAST_MULTI + 32) {
            check_index(op & 0xf, sig.n_state); // LOAD_FAST_MULTI, STORE_FAST_MULTI
            uses_local(op & 0xf);
        }
        if ((op == KO_BC_YIELD_VALUE || op == KO_BC_YIELD_FROM) &&
            !(sig.scope_flags & KO_SCOPE_FLAG_GENERATOR)) {
            raise_incompatible(); // only a generator's frame can be suspended
        }
        switch (KO_BC_FORMAT(op)) {
            case KO_BC_FORMAT_QSTR: check_index(take_uint(&c), limits->n_qstr); break;
            case KO_BC_FORMAT_VAR_UINT: {
                if (op == KO_BC_LOAD_CONST_SMALL_INT) {
                    // A signed number of at most 31 bits: five groups of seven.
                    for (int n = 1; take_byte(&c) & 0x80; n++) {
                        if (n == 5) {
                            raise_incompatible();
                        }
                    }
                    break;
                }
                size_t v = take_uint(&c);
                if (op == KO_BC_LOAD_CONST_OBJ) {
                    check_index(v, limits->n_obj);
                } else if (op == KO_BC_MAKE_FUNCTION || op == KO_BC_MAKE_FUNCTION_DEFARGS ||
                           op == KO_BC_MAKE_CLOSURE || op == KO_BC_MAKE_CLOSURE_DEFARGS) {
                    check_index(v, limits->n_children);
                } else if (op >= KO_BC_LOAD_FAST_N && op <= KO_BC_DELETE_DEREF) {
                    check_index(v, sig.n_state);
                    uses_local(v);
                }
                break;
            }
            case KO_BC_FORMAT_OFFSET: {
                uint8_t b0 = take_byte(&c);
                size_t off = b0 & 0x7f;
                if (b0 & 0x80) {
                    off |= (size_t)take_byte(&c) << 7;
                }
                bool is_signed = op <= KO_BC_POP_JUMP_IF_FALSE;
                size_t bias = !is_signed ? 0 : (b0 & 0x80) ? 0x4000 : 0x40;
                // A target between the start of the code and its end (the end itself is not
                // an instruction: every path ends in a return or a raise before it).
                size_t here = (size_t)(c.p - code);
                if (here + off < bias || here + off - bias >= code_len) {
                    raise_incompatible();
                }
                break;
            }
            default: break;
        }
        if ((op & KO_BC_MASK_EXTRA_BYTE) == 0) {
            take_byte(&c);
        }
    }
    // Second pass: every jump lands on an instruction start.
    for (c.p = code; c.p < c.end; c.p += ko_bc_opcode_size(c.p)) {
        unsigned op = *c.p;
        if (KO_BC_FORMAT(op) != KO_BC_FORMAT_OFFSET) {
            continue;
        }
        const uint8_t *q = c.p + 1;
        intptr_t off = op <= KO_BC_POP_JUMP_IF_FALSE ? ko_bc_decode_slabel(&q)
                                                     : (intptr_t)ko_bc_decode_ulabel(&q);
        size_t target = (size_t)((q - code) + off);
        if (!(starts[target / 8] & (1 << (target % 8)))) {
            raise_incompatible();
        }
    }
    m_free(starts);
    if (n_locals > sig.n_state ||
        !ko_bc_check_stack(code, code_len, sig.n_state - n_locals, sig.n_exc_stack)) {
        raise_incompatible();
    }
}

void ko_raw_code_check_block(const uint8_t *fun_data, size_t len, size_t n_qstr, size_t n_obj,
                             size_t n_children) {
    block_limits_t limits = {n_qstr, n_obj, n_children};
    check_block(fun_data, len, &limits);
}

static ko_raw_code_t *load_raw_code(ko_reader_t *reader, const block_limits_t *tables,
                                    unsigned depth) {
    if (depth > KO_PERSISTENT_MAX_CODE_DEPTH) {
        raise_incompatible(); // deeper than the compiler can nest; keeps the machine stack bounded
    }
    size_t kind_len = read_uint(reader);
    int kind = kind_len & 3;
    bool has_children = (kind_len & 4) != 0;
    size_t fun_data_len = kind_len >> 3;
    if (kind != 0) {
        raise_incompatible();
    }
    uint8_t *fun_data = (uint8_t *)m_malloc(fun_data_len == 0 ? 1 : fun_data_len);
    read_bytes(reader, fun_data, fun_data_len);

    size_t n_children = 0;
    ko_raw_code_t **children = nullptr;
    if (has_children) {
        n_children = checked_count(read_uint(reader), sizeof(ko_raw_code_t *), 1);
        children = m_new0(ko_raw_code_t *, n_children + 1);
        for (size_t i = 0; i < n_children; ++i) {
            children[i] = load_raw_code(reader, tables, depth + 1);
        }
    }
    block_limits_t limits = {tables->n_qstr, tables->n_obj, n_children};
    check_block(fun_data, fun_data_len, &limits);

    // Scope flags: bit n of the flags is bit 6 of the n-th signature byte after the first.
    uint16_t scope_flags = 0;
    if (fun_data_len > 0 && (fun_data[0] & 0x80)) {
        for (size_t i = 1, n = 0; i < fun_data_len && n < 16; ++i, ++n) {
            scope_flags |= (uint16_t)(((fun_data[i] >> 6) & 1) << n);
            if (!(fun_data[i] & 0x80)) {
                break;
            }
        }
    }

    ko_raw_code_t *rc = ko_emit_glue_new_raw_code();
    ko_emit_glue_assign_bytecode(rc, fun_data, children, scope_flags, fun_data_len, n_children);
    return rc;
}

// Closes the reader however loading ends.
struct close_reader_node_t {
    nlr_jump_callback_node_t callback;
    ko_reader_t *reader;
};

static void close_reader(void *ctx) {
    auto *node = (close_reader_node_t *)ctx;
    node->reader->close(node->reader->data);
}

void ko_raw_code_load(ko_reader_t *reader, ko_compiled_module_t *cm) {
    close_reader_node_t node;
    node.reader = reader;
    nlr_push_jump_callback(&node.callback, close_reader);

    uint8_t header[4];
    read_bytes(reader, header, sizeof(header));
    if (header[0] == KBC_FOREIGN_MAGIC) {
        ko_raise_ValueError(KO_ERROR_TEXT("file was compiled for another implementation"));
    }
    unsigned arch = (header[2] >> 2) & 0x2f;
    if (header[0] != KBC_MAGIC || header[1] != KBC_VERSION || header[3] > KO_SMALL_INT_BITS ||
        (arch != 0 && (header[2] & 3) != KBC_SUB_VERSION)) {
        raise_incompatible();
    }
    if (arch != 0) {
        ko_raise_ValueError(KO_ERROR_TEXT("native code in .kbc file is not supported"));
    }
    if (header[2] & 0x40) {
        raise_incompatible();
    }

    size_t n_qstr = checked_count(read_uint(reader), sizeof(qstr_short_t), sizeof(ko_obj_t));
    size_t n_obj = read_uint(reader);
    // One block: the 16-bit qstr table rounded up to whole words, then the object table.
    size_t qstr_words = (n_qstr * sizeof(qstr_short_t) + sizeof(ko_obj_t) - 1) / sizeof(ko_obj_t);
    checked_count(n_obj, sizeof(ko_obj_t), qstr_words + 1);
    ko_obj_t *tables = m_new0(ko_obj_t, qstr_words + n_obj + 1);
    cm->context->constants.qstr_table = (qstr_short_t *)tables;
    cm->context->constants.obj_table = tables + qstr_words;
    cm->n_qstr = n_qstr;
    cm->n_obj = n_obj;

    for (size_t i = 0; i < n_qstr; ++i) {
        cm->context->constants.qstr_table[i] = (qstr_short_t)load_qstr(reader);
    }
    for (size_t i = 0; i < n_obj; ++i) {
        cm->context->constants.obj_table[i] = load_obj(reader, 0);
    }
    block_limits_t limits = {n_qstr, n_obj, 0};
    cm->rc = load_raw_code(reader, &limits, 0);

    nlr_pop_jump_callback(true);
}

void ko_raw_code_load_file(qstr filename, ko_compiled_module_t *cm) {
    ko_reader_t reader;
    ko_reader_new_file(&reader, filename);
    ko_raw_code_load(&reader, cm);
}
