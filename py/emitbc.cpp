// The bytecode emitter: writes the function block of one scope per pass (see emit.h).
//
// The block is two regions in one allocation: the code info region (signature, sizes, names,
// line table, cell list) at the start, and the bytecode after it. Each region has its own
// write offset; in the passes before KO_PASS_EMIT only the offsets advance and the bytes go to
// a scratch area. While `suppress` is set (after an unconditional transfer, until the next
// label) instruction bytes are dropped entirely, so unreachable code takes no space.
#include <cstring>

#include "py/bc.h"
#include "py/emit.h"
#include "py/emitglue.h"
#include "py/lexer.h"
#include "py/runtime.h"
#include "py/state.h"

#define DUMMY_DATA_SIZE (16) // the longest single write: a signature or a number

// State of the emitter for the scope and pass in progress; one object serves many passes.
// ko_emit_bc_start_pass resets the offsets and writes the prelude, the instruction methods append
// bytecode and move the modelled stack depth, and ko_emit_bc_end_pass closes both regions. The
// sizes, the label positions and the block outlive a pass, because the next pass builds on them.
// The label array must be set up before the stack-size pass, which is the first to write to it.
struct emit_t {
    // Target of writes whose bytes are discarded, so the callers can store through the returned
    // pointer without checking the pass.
    uint8_t dummy_data[DUMMY_DATA_SIZE];
    pass_kind_t pass;
    bool suppress;
    // Modelled depth at the current point; the peak goes into the scope, where the next pass reads
    // it for the state size.
    int stack_size;
    ko_emit_common_t *emit_common;
    scope_t *scope;
    size_t last_source_line_offset;
    size_t last_source_line;
    size_t max_num_labels;
    // Position of each label within the bytecode region, kept from pass to pass so that forward
    // jumps have an estimate before their label is reached.
    size_t *label_offsets;
    size_t code_info_offset;
    size_t code_info_size;
    size_t bytecode_offset;
    size_t bytecode_size;
    // Block allocated at the end of the code-size pass. Bytecode starts at code_base +
    // code_info_size, so a change in the code info size moves the whole bytecode region.
    uint8_t *code_base;
    // Set when a value does not fit its field. The error is raised at the end of the emit pass
    // once the sizes have settled, and start_pass clears the flag, so just the last pass counts.
    bool overflow;
    // Holds two things in turn: the start offset of the code info while a pass runs, and its
    // length once the pass has ended.
    size_t n_info;
    size_t n_cell;
    // The n_info and n_cell written into this pass's size field: if the pass ends with other
    // values the field is stale and the pass must run again.
    size_t header_n_info;
    size_t header_n_cell;
};

// The zeroed allocation gives n_info and n_cell defined values from the start. The common data is
// borrowed and stays with the caller.
emit_t *emit_bc_new(ko_emit_common_t *emit_common) {
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = m_new(size_t, max_num_labels == 0 ? 1 : max_num_labels);
}

// Frees the label array before the struct that points to it. The code block is not freed here,
// because the end of the emit pass hands it to the raw code.
void emit_bc_free(emit_t *emit) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del(emit_t, emit, 1);
}

// ---------------------------------------------------------------------------------------------
// Raw writes

static uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t num_bytes) {
    // Unlike the bytecode writer, this one ignores `suppress`: names and line entries are recorded
    // even while instructions are being dropped.
    if (emit->pass < KO_PASS_EMIT) {
        emit->code_info_offset += num_bytes;
        return emit->dummy_data;
    }
    ko_assert(emit->code_info_offset + num_bytes <= emit->code_info_size);
    uint8_t *c = emit->code_base + emit->code_info_offset;
    emit->code_info_offset += num_bytes;
    return c;
}

static void emit_write_code_info_byte(emit_t *emit, uint8_t val) {
    *emit_get_cur_to_write_code_info(emit, 1) = val;
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    // Names are stored as indices into the module's qstr table, in a variable-length encoding, so
    // an entry takes one or more bytes.
    size_t idx = ko_emit_common_use_qstr(emit->emit_common, qst);
    ko_encode_uint(idx, [emit](uint8_t b) { emit_write_code_info_byte(emit, b); });
}

static uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t num_bytes) {
    // The offset must not advance here, or dropped code would still take space and shift the
    // labels after it. This test comes first because it applies in the emit pass as well.
    if (emit->suppress) {
        return emit->dummy_data;
    }
    if (emit->pass < KO_PASS_EMIT) {
        emit->bytecode_offset += num_bytes;
        return emit->dummy_data;
    }
    ko_assert(emit->bytecode_offset + num_bytes <= emit->bytecode_size);
    // The offset is relative to the bytecode region, so the size of the code info has to be added.
    uint8_t *c = emit->code_base + emit->code_info_size + emit->bytecode_offset;
    emit->bytecode_offset += num_bytes;
    return c;
}

static void emit_write_bytecode_raw_byte(emit_t *emit, uint8_t b) {
    *emit_get_cur_to_write_bytecode(emit, 1) = b;
}

static void emit_write_bytecode_byte(emit_t *emit, int stack_adj, uint8_t b) {
    // The depth is adjusted even when the byte is suppressed. Dead code thus keeps the model
    // balanced, and the check for depth zero at the end of the pass holds.
    ko_emit_bc_adjust_stack_size(emit, stack_adj);
    emit_write_bytecode_raw_byte(emit, b);
}

static void emit_write_bytecode_byte_uint(emit_t *emit, int stack_adj, uint8_t b, size_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    ko_encode_uint(val, [emit](uint8_t x) { emit_write_bytecode_raw_byte(emit, x); });
}

static void emit_write_bytecode_byte_int(emit_t *emit, int stack_adj, uint8_t b, ko_int_t val) {
    emit_write_bytecode_byte(emit, stack_adj, b);
    ko_encode_signed(val, [emit](uint8_t x) { emit_write_bytecode_raw_byte(emit, x); });
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, int stack_adj, uint8_t b, qstr qst) {
    // The table lookup runs even for suppressed code, so a name used just in unreachable code
    // still gets an entry.
    emit_write_bytecode_byte_uint(emit, stack_adj, b,
                                  ko_emit_common_use_qstr(emit->emit_common, qst));
}

static void emit_write_bytecode_byte_obj(emit_t *emit, int stack_adj, uint8_t b, ko_obj_t obj) {
    emit_write_bytecode_byte_uint(emit, stack_adj, b,
                                  ko_emit_common_use_const_obj(emit->emit_common, obj));
}

static void emit_write_bytecode_byte_child(emit_t *emit, int stack_adj, uint8_t b,
                                           ko_raw_code_t *rc) {
    // The child index is taken in dead code too, which keeps the numbering of the children the
    // same from pass to pass.
    emit_write_bytecode_byte_uint(emit, stack_adj, b,
                                  ko_emit_common_alloc_const_child(emit->emit_common, rc));
}

// A jump: one operand byte when the distance fits, else two. Distances come from the label
// positions of this pass (backward) or of the previous pass (forward, never smaller).
static void emit_write_bytecode_byte_label(emit_t *emit, int stack_adj, uint8_t b1, size_t label) {
    // Done before the suppress test, for the same reason as in emit_write_bytecode_byte: the model
    // also follows unreachable code.
    ko_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress) {
        return;
    }
    // Relies on the opcode order: jumps numbered up to KO_BC_POP_JUMP_IF_FALSE may go either way,
    // while later ones go forward and have their whole range for positive distances.
    const bool is_signed = b1 <= KO_BC_POP_JUMP_IF_FALSE;
    bool two_bytes = true; // the stack-size pass counts every jump as 3 bytes
    ko_int_t jump_offset = 0;
    if (emit->pass >= KO_PASS_CODE_SIZE) {
        // Distance from the end of a two-byte instruction. With the jump at 100 and the label at
        // 60 it is 60 - 100 - 2 = -42, which fits the signed short form and is stored as -42 + 64
        // = 22.
        jump_offset = (ko_int_t)emit->label_offsets[label] - (ko_int_t)emit->bytecode_offset - 2;
        if (is_signed ? (-64 <= jump_offset && jump_offset <= 63)
                      : (0 <= jump_offset && jump_offset <= 127)) {
            two_bytes = false;
        }
        if (two_bytes) {
            // The long form is one byte longer, so its end is one byte nearer to a forward target.
            jump_offset -= 1;
        }
        ko_assert(is_signed || jump_offset >= 0);
    }
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, two_bytes ? 3 : 2);
    c[0] = b1;
    if (!two_bytes) {
        // The bias maps -64..63 to 0..127, which leaves the top bit clear; a set top bit marks the
        // long form.
        c[1] = (uint8_t)(is_signed ? jump_offset + 0x40 : jump_offset);
    } else {
        if (is_signed) {
            // Signed long distances are biased by 16384, giving a range of -16384..16383. A signed
            // jump at 100 to a label at 200 has distance 97, so 0x4061 is split into the bytes
            // 0xe1 and 0x80.
            jump_offset += 0x4000;
        }
        // Checked in the emit pass, since earlier distances rest on estimates that may still
        // shrink.
        if (emit->pass == KO_PASS_EMIT && !(0 <= jump_offset && jump_offset <= 0x7fff)) {
            emit->overflow = true;
        }
        c[1] = (uint8_t)(0x80 | (jump_offset & 0x7f));
        // The low seven bits went into c[1]; the remaining eight fit here exactly, which is where
        // the limit of 0x7fff comes from.
        c[2] = (uint8_t)(jump_offset >> 7);
    }
}

// ---------------------------------------------------------------------------------------------
// Passes

void ko_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    // The pass must be set before the first write below, because the write helpers choose between
    // scratch and block by it.
    emit->pass = pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    emit->overflow = false;

    // At least one state slot: an exception leaving the function is returned in it.
    size_t n_state = scope->num_locals + scope->stack_size;
    if (n_state == 0) {
        n_state = 1;
    }
    // The signature needs the peak stack depth, so its length is not settled until the stack-size
    // pass has filled scope->stack_size.
    ko_bc_prelude_sig_encode(n_state, scope->exc_stack_size,
                             scope->scope_flags & KO_SCOPE_FLAG_ALL_SIG, scope->num_pos_args,
                             scope->num_kwonly_args, scope->num_def_pos_args,
                             [emit](uint8_t b) { emit_write_code_info_byte(emit, b); });

    // The size field precedes the data it measures, so it is written from the counts of the
    // previous pass. The stack-size pass has no such counts yet and leaves the field out.
    if (pass >= KO_PASS_CODE_SIZE) {
        emit->header_n_info = emit->n_info;
        emit->header_n_cell = emit->n_cell;
        ko_bc_prelude_size_encode(emit->n_info, emit->n_cell,
                                  [emit](uint8_t b) { emit_write_code_info_byte(emit, b); });
    }

    emit->n_info = emit->code_info_offset; // start of the code info, for its size at the end

    emit_write_code_info_qstr(emit, scope->simple_name);

    // One name per argument slot, so that positional parameters can be passed by keyword;
    // slots of closed-over cells have no parameter and get `*`, which no keyword can match.
    for (size_t i = 0; i < (size_t)scope->num_pos_args + scope->num_kwonly_args; i++) {
        // Default for a slot that no parameter entry claims in the search below.
        qstr qst = KO_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; ++j) {
            id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_write_code_info_qstr(emit, qst);
    }
}

bool ko_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == KO_PASS_SCOPE) {
        return true;
    }
    // Each instruction's stack effect must cancel out over the scope; a wrong adjustment anywhere
    // shows up here.
    ko_assert(emit->stack_size == 0);

    // Taken before the cell list is written, so n_info covers the names and the line table but not
    // the cells.
    emit->n_info = emit->code_info_offset - emit->n_info;

    emit->n_cell = 0;
    for (size_t i = 0; i < emit->scope->id_info_len; ++i) {
        id_info_t *id = &emit->scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            if (id->local_num > 255) {
                emit->overflow = true; // the cell list holds one byte per slot
            }
            emit_write_code_info_byte(emit, (uint8_t)id->local_num);
            ++emit->n_cell;
        }
    }

    // Both regions have their upper sizes now. Later passes reuse this block, so code that shrinks
    // leaves unused space at its end and needs no new allocation.
    if (emit->pass == KO_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        // The block holds no object references (constants are table indices): unscanned.
        emit->code_base =
            (uint8_t *)m_malloc_without_collect(emit->code_info_size + emit->bytecode_size);
    } else if (emit->pass == KO_PASS_EMIT) {
        ko_assert(emit->code_info_offset <= emit->code_info_size);
        ko_assert(emit->bytecode_offset <= emit->bytecode_size);
        // Example: a signed jump at 0 has its label at 66 in the stack-size pass, distance 64, so
        // the code-size pass keeps it long. If a jump in between became short, the label is now at
        // 65, distance 63, and the emit pass writes two bytes instead of three. The bytecode ends
        // up shorter than bytecode_size and another pass is needed.
        if (emit->code_info_offset != emit->code_info_size ||
            emit->bytecode_offset != emit->bytecode_size || emit->n_info != emit->header_n_info ||
            emit->n_cell != emit->header_n_cell) {
            // The code shrank: write it again with the new sizes. If only the size field was
            // stale, the region sizes stay and the block is rewritten with the right field.
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            // Tells the compiler to run the emit pass again; nothing has been handed over yet.
            return false;
        }
        if (emit->overflow) {
            ko_raise_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("bytecode overflow"));
        }
        // The length uses the settled sizes, which may be below what was allocated.
        size_t len = emit->code_info_size + emit->bytecode_size;
        ko_emit_glue_assign_bytecode(emit->scope->raw_code, emit->code_base,
                                     emit->emit_common->children, emit->scope->scope_flags, len,
                                     emit->emit_common->ct_cur_child);
    }
    return true;
}

void ko_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == KO_PASS_SCOPE) {
        return;
    }
    ko_assert(emit->stack_size + delta >= 0);
    emit->stack_size += delta;
    // Keeps the maximum, not the current depth. An adjustment that is undone at once still
    // reserves room, and ko_emit_bc_with_cleanup relies on that.
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

void ko_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    // At this optimisation level no line entries are written, so the line table stays empty.
    if (KO_STATE_VM(ko_optimise_value) >= 3) {
        return;
    }
    // The table can only move forward. Code from an earlier or equal line adds no entry and counts
    // towards the last recorded line.
    if (source_line <= emit->last_source_line) {
        return;
    }
    // The entry says how many bytecode bytes belong to the previous line and how many lines to
    // advance after them. It must be written before the new line's instructions.
    size_t b = emit->bytecode_offset - emit->last_source_line_offset;
    size_t l = source_line - emit->last_source_line;
    while (b > 0 || l > 0) {
        size_t eb, el;
        // Short line steps and long byte runs use one-byte entries, repeated as needed; the
        // two-byte form is for larger line steps over few bytes.
        if (l <= 6 || b > KO_BC_LINE_TWO_BYTE_MAX_BYTES) {
            eb = b < KO_BC_LINE_ONE_BYTE_MAX_BYTES ? b : KO_BC_LINE_ONE_BYTE_MAX_BYTES;
            // No lines can be added until all the bytes have been skipped.
            el = eb < b ? 0
                        : (l < KO_BC_LINE_ONE_BYTE_MAX_LINES ? l : KO_BC_LINE_ONE_BYTE_MAX_LINES);
            // Bytes go in the low five bits and lines above them, so 5 bytes and 2 lines give 5 |
            // 2 << 5 = 0x45. The top bit stays clear to tell this form from the two-byte one.
            emit_write_code_info_byte(emit, (uint8_t)(eb | el << 5));
        } else {
            eb = b;
            el = l < KO_BC_LINE_TWO_BYTE_MAX_LINES ? l : KO_BC_LINE_TWO_BYTE_MAX_LINES;
            uint8_t *ci = emit_get_cur_to_write_code_info(emit, 2);
            // Bits 8 to 10 of the line count go into bits 4 to 6 here, and the low eight bits into
            // the next byte. For eb 5 and el 300 (0x12c) the bytes are 0x95 and 0x2c.
            ci[0] = (uint8_t)(0x80 | eb | ((el >> 4) & 0x70));
            ci[1] = (uint8_t)el;
        }
        b -= eb;
        l -= el;
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = source_line;
}

void ko_emit_bc_label_assign(emit_t *emit, size_t l) {
    emit->suppress = false; // a label is reachable, so code emitted after it is too
    if (emit->pass == KO_PASS_SCOPE) {
        return;
    }
    ko_assert(l < emit->max_num_labels);
    // From the code-size pass on, a label may stay or move back but not forward. The forward jumps
    // already written in this pass relied on the old position as an upper bound.
    ko_assert(emit->pass == KO_PASS_STACK_SIZE || emit->bytecode_offset <= emit->label_offsets[l]);
    emit->label_offsets[l] = emit->bytecode_offset;
}

// ---------------------------------------------------------------------------------------------
// Instructions

void ko_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    // Net stack effects: a star import consumes the module, an import-from leaves the module and
    // pushes the attribute, and a plain import turns two operands into one module.
    if (kind == KO_EMIT_IMPORT_STAR) {
        emit_write_bytecode_byte(emit, -1, KO_BC_IMPORT_STAR);
    } else if (kind == KO_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, KO_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte_qstr(emit, -1, KO_BC_IMPORT_NAME, qst);
    }
}

void ko_emit_bc_load_const_tok(emit_t *emit, int tok) {
    switch (tok) {
        case KO_TOKEN_KW_FALSE:
        case KO_TOKEN_KW_NONE:
        case KO_TOKEN_KW_TRUE:
            // The subtraction needs the three opcodes to follow the same order as the three
            // tokens.
            emit_write_bytecode_byte(emit, 1,
                                     (uint8_t)(KO_BC_LOAD_CONST_FALSE + (tok - KO_TOKEN_KW_FALSE)));
            break;
        default:
            ko_assert(tok == KO_TOKEN_ELLIPSIS);
            emit_write_bytecode_byte_obj(emit, 1, KO_BC_LOAD_CONST_OBJ, ko_const_ellipsis);
            break;
    }
}

void ko_emit_bc_load_const_small_int(emit_t *emit, ko_int_t arg) {
    // Small values are folded into the opcode and take one byte. The lowest, minus the excess,
    // maps to the base opcode, and zero maps to the base plus the excess. Other values follow the
    // opcode as a signed number.
    if (-KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS <= arg &&
        arg < KO_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        emit_write_bytecode_byte(emit, 1,
                                 (uint8_t)(KO_BC_LOAD_CONST_SMALL_INT_MULTI +
                                           KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + arg));
    } else {
        emit_write_bytecode_byte_int(emit, 1, KO_BC_LOAD_CONST_SMALL_INT, arg);
    }
}

void ko_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, KO_BC_LOAD_CONST_STRING, qst);
}

void ko_emit_bc_load_const_obj(emit_t *emit, ko_obj_t obj) {
    emit_write_bytecode_byte_obj(emit, 1, KO_BC_LOAD_CONST_OBJ, obj);
}

void ko_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_NULL);
}

void ko_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == KO_EMIT_IDOP_LOCAL_FAST) {
        // Low slots have opcodes of their own and need no operand; the others carry the slot
        // number after the opcode.
        if (local_num < KO_BC_LOAD_FAST_MULTI_NUM) {
            emit_write_bytecode_byte(emit, 1, (uint8_t)(KO_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, 1, KO_BC_LOAD_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, 1, KO_BC_LOAD_DEREF, local_num);
    }
}

void ko_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(
        emit, 1, kind == KO_EMIT_IDOP_GLOBAL_NAME ? KO_BC_LOAD_NAME : KO_BC_LOAD_GLOBAL, qst);
}

void ko_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    // A normal method load replaces the object by two slots, net +1, which ko_emit_bc_call_method
    // later consumes along with the arguments. The super form takes more operands off the stack,
    // net -1.
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1,
                                  is_super ? KO_BC_LOAD_SUPER_METHOD : KO_BC_LOAD_METHOD, qst);
}

void ko_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KO_BC_LOAD_BUILD_CLASS);
}

void ko_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == KO_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, KO_BC_LOAD_SUBSCR);
    } else {
        if (kind == KO_EMIT_SUBSCR_DELETE) {
            // Deletion is a store of null. The stack goes from base, index to base, index, null,
            // and the rotation puts null lowest, where the store expects its value. The net effect
            // is 1 - 3 = -2.
            ko_emit_bc_load_null(emit);
            ko_emit_bc_rot_three(emit);
        }
        emit_write_bytecode_byte(emit, -3, KO_BC_STORE_SUBSCR);
    }
}

void ko_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == KO_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, KO_BC_LOAD_ATTR, qst);
    } else {
        if (kind == KO_EMIT_ATTR_DELETE) {
            // Same scheme as for subscripts: null is pushed and swapped below the object, so the
            // store finds its value under the object.
            ko_emit_bc_load_null(emit);
            ko_emit_bc_rot_two(emit);
        }
        emit_write_bytecode_byte_qstr(emit, -2, KO_BC_STORE_ATTR, qst);
    }
}

void ko_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    if (kind == KO_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < KO_BC_STORE_FAST_MULTI_NUM) {
            emit_write_bytecode_byte(emit, -1, (uint8_t)(KO_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_write_bytecode_byte_uint(emit, -1, KO_BC_STORE_FAST_N, local_num);
        }
    } else {
        emit_write_bytecode_byte_uint(emit, -1, KO_BC_STORE_DEREF, local_num);
    }
}

void ko_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(
        emit, -1, kind == KO_EMIT_IDOP_GLOBAL_NAME ? KO_BC_STORE_NAME : KO_BC_STORE_GLOBAL, qst);
}

void ko_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, int kind) {
    (void)qst;
    emit_write_bytecode_byte_uint(
        emit, 0, kind == KO_EMIT_IDOP_LOCAL_FAST ? KO_BC_DELETE_FAST : KO_BC_DELETE_DEREF,
        local_num);
}

void ko_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(
        emit, 0, kind == KO_EMIT_IDOP_GLOBAL_NAME ? KO_BC_DELETE_NAME : KO_BC_DELETE_GLOBAL, qst);
}

void ko_emit_bc_dup_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, KO_BC_DUP_TOP);
}
void ko_emit_bc_dup_top_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 2, KO_BC_DUP_TOP_TWO);
}
void ko_emit_bc_pop_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KO_BC_POP_TOP);
}
void ko_emit_bc_rot_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, KO_BC_ROT_TWO);
}
void ko_emit_bc_rot_three(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, KO_BC_ROT_THREE);
}

void ko_emit_bc_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, KO_BC_JUMP, label);
    // Set after the jump is written; set earlier, it would drop the jump itself.
    emit->suppress = true;
}

void ko_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_write_bytecode_byte_label(emit, -1,
                                   cond ? KO_BC_POP_JUMP_IF_TRUE : KO_BC_POP_JUMP_IF_FALSE, label);
}

void ko_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The -1 describes the fall-through path, where the value is popped. On a taken jump the value
    // stays. For `a or b` the depth goes 1, 0, then 1 again after b, which matches the depth that
    // the jump brings to the label.
    emit_write_bytecode_byte_label(
        emit, -1, cond ? KO_BC_JUMP_IF_TRUE_OR_POP : KO_BC_JUMP_IF_FALSE_OR_POP, label);
}

void ko_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    // The flag travels in bit 15 of the label number, so it must be removed before the number
    // indexes the label array.
    bool from_for = (label & KO_EMIT_BREAK_FROM_FOR) != 0;
    label &= ~(size_t)KO_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (from_for) {
            // Drop the loop's iterator buffer; the stack model already left the loop.
            for (size_t i = 0; i < KO_OBJ_ITER_BUF_NSLOTS; ++i) {
                // Raw writes bypass the stack model, so the pops do not change the modelled depth.
                emit_write_bytecode_raw_byte(emit, KO_BC_POP_TOP);
            }
        }
        emit_write_bytecode_byte_label(emit, 0, KO_BC_JUMP, label);
    } else {
        if (except_depth > 0x7f) {
            emit->overflow = true; // the depth shares its byte with the for-loop bit
        }
        emit_write_bytecode_byte_label(emit, 0, KO_BC_UNWIND_JUMP, label);
        // Follows the jump operand, so the jump distance is counted from this byte and not from
        // the one after it.
        emit_write_bytecode_raw_byte(
            emit, (uint8_t)((from_for ? KO_BC_UNWIND_JUMP_FROM_FOR : 0) | except_depth));
    }
    emit->suppress = true;
}

void ko_emit_bc_setup_block(emit_t *emit, size_t label, int kind) {
    static_assert(KO_BC_SETUP_WITH + KO_EMIT_SETUP_BLOCK_EXCEPT == KO_BC_SETUP_EXCEPT);
    static_assert(KO_BC_SETUP_WITH + KO_EMIT_SETUP_BLOCK_FINALLY == KO_BC_SETUP_FINALLY);
    // SETUP_WITH replaces the context manager by __exit__, the manager and the entered value.
    int stack_adj = kind == KO_EMIT_SETUP_BLOCK_WITH ? 2 : 0;
    // KO_EMIT_SETUP_BLOCK_WITH is 0, so the kind is simply added to the first opcode; the static
    // asserts hold the other two in line.
    emit_write_bytecode_byte_label(emit, stack_adj, (uint8_t)(KO_BC_SETUP_WITH + kind), label);
}

void ko_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // Loaded ahead of the label, so code that falls through brings None, while a path that enters
    // at the label skips this load and brings its own value.
    ko_emit_bc_load_const_tok(emit, KO_TOKEN_KW_NONE);
    ko_emit_bc_label_assign(emit, label);
    // Room to call __exit__; then drop that and the two slots SETUP_WITH added.
    emit_write_bytecode_byte(emit, 2, KO_BC_WITH_CLEANUP);
    // With two slots below the None, the depth goes 3, 5, 1. The peak of 5 is reserved in the
    // scope, and the slot left over matches the one that ko_emit_bc_end_finally pops.
    ko_emit_bc_adjust_stack_size(emit, -4);
}

void ko_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KO_BC_END_FINALLY);
}

void ko_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        // The iterable's own slot becomes part of the iterator buffer, so one slot less is added;
        // ko_emit_bc_for_iter_end later takes off the full buffer.
        emit_write_bytecode_byte(emit, (int)KO_OBJ_ITER_BUF_NSLOTS - 1, KO_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, KO_BC_GET_ITER);
    }
}

void ko_emit_bc_for_iter(emit_t *emit, size_t label) {
    // The +1 is the next item on the path that continues into the loop body.
    emit_write_bytecode_byte_label(emit, 1, KO_BC_FOR_ITER, label);
}

void ko_emit_bc_for_iter_end(emit_t *emit) {
    // Changes the model only and writes no instruction.
    ko_emit_bc_adjust_stack_size(emit, -(int)KO_OBJ_ITER_BUF_NSLOTS);
}

void ko_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_write_bytecode_byte_label(emit, 0, KO_BC_POP_EXCEPT_JUMP, label);
    emit->suppress = true;
}

void ko_emit_bc_unary_op(emit_t *emit, ko_unary_op_t op) {
    emit_write_bytecode_byte(emit, 0, (uint8_t)(KO_BC_UNARY_OP_MULTI + op));
}

void ko_emit_bc_binary_op(emit_t *emit, ko_binary_op_t op) {
    bool invert = false;
    // `not in` and `is not` have no opcode here: they become the positive test followed by a NOT,
    // at the cost of one more byte.
    if (op == KO_BINARY_OP_NOT_IN) {
        invert = true;
        op = KO_BINARY_OP_IN;
    } else if (op == KO_BINARY_OP_IS_NOT) {
        invert = true;
        op = KO_BINARY_OP_IS;
    }
    emit_write_bytecode_byte(emit, -1, (uint8_t)(KO_BC_BINARY_OP_MULTI + op));
    if (invert) {
        emit_write_bytecode_byte(emit, 0, (uint8_t)(KO_BC_UNARY_OP_MULTI + KO_UNARY_OP_NOT));
    }
}

void ko_emit_bc_build(emit_t *emit, size_t n_args, int kind) {
    static_assert(KO_BC_BUILD_TUPLE + KO_EMIT_BUILD_LIST == KO_BC_BUILD_LIST);
    static_assert(KO_BC_BUILD_TUPLE + KO_EMIT_BUILD_MAP == KO_BC_BUILD_MAP);
    static_assert(KO_BC_BUILD_TUPLE + KO_EMIT_BUILD_SET == KO_BC_BUILD_SET);
    static_assert(KO_BC_BUILD_TUPLE + KO_EMIT_BUILD_SLICE == KO_BC_BUILD_SLICE);
    // A map starts without entries and n_args is just its operand; ko_emit_bc_store_map then takes
    // a key and a value off for each entry. The other kinds consume their n_args: a list of 3
    // changes the depth by -2, an empty tuple by +1.
    int stack_adj = kind == KO_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    emit_write_bytecode_byte_uint(emit, stack_adj, (uint8_t)(KO_BC_BUILD_TUPLE + kind), n_args);
}

void ko_emit_bc_store_map(emit_t *emit) {
    emit_write_bytecode_byte(emit, -2, KO_BC_STORE_MAP);
}

void ko_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, size_t collection_stack_index) {
    int t;
    int n;
    if (kind == SCOPE_LIST_COMP) {
        n = 0;
        t = 0;
    } else if (kind == SCOPE_DICT_COMP) {
        n = 1;
        t = 1;
    } else {
        n = 0;
        t = 2;
    }
    // The dict's key and value are both on the stack above the collection.
    emit_write_bytecode_byte_uint(emit, -1 - n, KO_BC_STORE_COMP,
                                  ((collection_stack_index + (size_t)n) << 2) | (size_t)t);
}

void ko_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    emit_write_bytecode_byte_uint(emit, -1 + (int)n_args, KO_BC_UNPACK_SEQUENCE, n_args);
}

void ko_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    if (n_left > 255 || n_right > 255) {
        emit->overflow = true; // each count has one byte of the operand
    }
    // The extra slot is the list for the starred target. `a, *b, c, d` has 1 left and 2 right, so
    // the operand is 1 | 2 << 8 = 513 and the depth changes by -1 + 4 = +3.
    emit_write_bytecode_byte_uint(emit, -1 + (int)(n_left + n_right + 1), KO_BC_UNPACK_EX,
                                  n_left | (n_right << 8));
}

void ko_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults,
                              size_t n_kw_defaults) {
    // If either sort of default exists, both slots are on the stack, so the instruction pops two
    // and pushes the function. The counts themselves are not encoded.
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, KO_BC_MAKE_FUNCTION, scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1, KO_BC_MAKE_FUNCTION_DEFARGS, scope->raw_code);
    }
}

void ko_emit_bc_make_closure(emit_t *emit, scope_t *scope, size_t n_closed_over,
                             size_t n_pos_defaults, size_t n_kw_defaults) {
    if (n_closed_over > 255) {
        emit->overflow = true; // the count is one byte
    }
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        // The closed-over cells are popped as well. With 2 cells the change is 1 - 2 = -1, or -3
        // when the two default slots are there too.
        emit_write_bytecode_byte_child(emit, 1 - (int)n_closed_over, KO_BC_MAKE_CLOSURE,
                                       scope->raw_code);
    } else {
        emit_write_bytecode_byte_child(emit, -1 - (int)n_closed_over, KO_BC_MAKE_CLOSURE_DEFARGS,
                                       scope->raw_code);
    }
    emit_write_bytecode_raw_byte(emit, (uint8_t)n_closed_over);
}

// Shared by function and method calls. The caller passes the effect of replacing the callable by
// the result: 0 for a function's single slot, -1 for a method's two.
static void emit_bc_call_function_method_helper(emit_t *emit, int stack_adj, uint8_t bytecode_base,
                                                size_t n_positional, size_t n_keyword,
                                                size_t star_flags) {
    if (star_flags) {
        // The star-argument mask is on top, above the arguments.
        stack_adj -= (int)n_positional + 2 * (int)n_keyword + 1;
        emit_write_bytecode_byte_uint(emit, stack_adj, (uint8_t)(bytecode_base + 1),
                                      (n_keyword << 8) | n_positional);
    } else {
        // A keyword argument takes two slots, its name and its value. For `f(a, b, k=c)` the
        // change is -(2 + 2) = -4 and the operand is 1 << 8 | 2 = 258.
        stack_adj -= (int)n_positional + 2 * (int)n_keyword;
        emit_write_bytecode_byte_uint(emit, stack_adj, bytecode_base,
                                      (n_keyword << 8) | n_positional);
    }
}

void ko_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword,
                              size_t star_flags) {
    emit_bc_call_function_method_helper(emit, 0, KO_BC_CALL_FUNCTION, n_positional, n_keyword,
                                        star_flags);
}

void ko_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword,
                            size_t star_flags) {
    emit_bc_call_function_method_helper(emit, -1, KO_BC_CALL_METHOD, n_positional, n_keyword,
                                        star_flags);
}

void ko_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, KO_BC_RETURN_VALUE);
    // Anything up to the next label is unreachable and gets dropped.
    emit->suppress = true;
}

void ko_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    static_assert(KO_BC_RAISE_LAST + 1 == KO_BC_RAISE_OBJ);
    static_assert(KO_BC_RAISE_LAST + 2 == KO_BC_RAISE_FROM);
    ko_assert(n_args <= 2);
    // n_args selects the opcode as well as the number of slots popped: 0 re-raises, 1 raises an
    // object, 2 raises with a cause.
    emit_write_bytecode_byte(emit, -(int)n_args, (uint8_t)(KO_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void ko_emit_bc_yield(emit_t *emit, int kind) {
    static_assert(KO_BC_YIELD_VALUE + 1 == KO_BC_YIELD_FROM);
    // kind is both opcode offset and stack effect: a plain yield swaps the value given out for the
    // one sent in, while yield from also uses up one slot.
    emit_write_bytecode_byte(emit, -kind, (uint8_t)(KO_BC_YIELD_VALUE + kind));
    // Set even if the yield itself is suppressed, so unreachable yields count too. The signature
    // is written at the start of a pass, so a flag set here shows there from the next pass on.
    emit->scope->scope_flags |= KO_SCOPE_FLAG_GENERATOR;
}

void ko_emit_bc_start_except_handler(emit_t *emit) {
    // The exception, plus room for the state an UNWIND_JUMP may push.
    ko_emit_bc_adjust_stack_size(emit, 4);
}

void ko_emit_bc_end_except_handler(emit_t *emit) {
    // Takes back three of the four slots; the remaining one is the exception, which is popped by a
    // separate instruction.
    ko_emit_bc_adjust_stack_size(emit, -3);
}

// Entries must keep the order local, global of the struct. ko_emit_common_id_op gets one of these
// three tables and so handles loads, stores and deletes with the same logic.
const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_load_id_ops = {
    ko_emit_bc_load_local,
    ko_emit_bc_load_global,
};

const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_store_id_ops = {
    ko_emit_bc_store_local,
    ko_emit_bc_store_global,
};

const ko_emit_method_table_id_ops_t ko_emit_bc_method_table_delete_id_ops = {
    ko_emit_bc_delete_local,
    ko_emit_bc_delete_global,
};
