// Host-side disassembler: prints a raw code and its children in readable form.
//
// Each function block is printed as a header line, the argument names, the line table and
// cell list, then one instruction per line:
//
//   <name> args=A kwonly=K defaults=D flags=0xFF n_state=S n_exc_stack=E
//     argnames: a b
//     lines: 0:1 3:2        (bytecode offset: source line, at each change)
//     cells: 0
//     00 LOAD_FAST 0
//     01 JUMP -> 05
//
// Qstr operands print as their text, constants as `obj#<index>`, jumps as `-> <target offset>`
// (two digits, or more when needed). Children follow, indented by two spaces per level.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/qstr.h"

namespace disasm {

// Covers the opcodes that are one fixed byte value. Those that pack a small operand into the
// opcode byte itself are recognised by range in instruction() before this is called. A nullptr
// result makes instruction() print the byte as invalid and step over that single byte, so an
// opcode with operands that is missing here would also have its operand bytes listed as
// instructions.
inline const char *opcode_name(unsigned op) {
    switch (op) {
        case KO_BC_LOAD_CONST_STRING: return "LOAD_CONST_STRING";
        case KO_BC_LOAD_NAME: return "LOAD_NAME";
        case KO_BC_LOAD_GLOBAL: return "LOAD_GLOBAL";
        case KO_BC_LOAD_ATTR: return "LOAD_ATTR";
        case KO_BC_LOAD_METHOD: return "LOAD_METHOD";
        case KO_BC_LOAD_SUPER_METHOD: return "LOAD_SUPER_METHOD";
        case KO_BC_STORE_NAME: return "STORE_NAME";
        case KO_BC_STORE_GLOBAL: return "STORE_GLOBAL";
        case KO_BC_STORE_ATTR: return "STORE_ATTR";
        case KO_BC_DELETE_NAME: return "DELETE_NAME";
        case KO_BC_DELETE_GLOBAL: return "DELETE_GLOBAL";
        case KO_BC_IMPORT_NAME: return "IMPORT_NAME";
        case KO_BC_IMPORT_FROM: return "IMPORT_FROM";
        case KO_BC_MAKE_CLOSURE: return "MAKE_CLOSURE";
        case KO_BC_MAKE_CLOSURE_DEFARGS: return "MAKE_CLOSURE_DEFARGS";
        case KO_BC_LOAD_CONST_SMALL_INT: return "LOAD_CONST_SMALL_INT";
        case KO_BC_LOAD_CONST_OBJ: return "LOAD_CONST_OBJ";
        case KO_BC_LOAD_FAST_N: return "LOAD_FAST_N";
        case KO_BC_LOAD_DEREF: return "LOAD_DEREF";
        case KO_BC_STORE_FAST_N: return "STORE_FAST_N";
        case KO_BC_STORE_DEREF: return "STORE_DEREF";
        case KO_BC_DELETE_FAST: return "DELETE_FAST";
        case KO_BC_DELETE_DEREF: return "DELETE_DEREF";
        case KO_BC_BUILD_TUPLE: return "BUILD_TUPLE";
        case KO_BC_BUILD_LIST: return "BUILD_LIST";
        case KO_BC_BUILD_MAP: return "BUILD_MAP";
        case KO_BC_BUILD_SET: return "BUILD_SET";
        case KO_BC_BUILD_SLICE: return "BUILD_SLICE";
        case KO_BC_STORE_COMP: return "STORE_COMP";
        case KO_BC_UNPACK_SEQUENCE: return "UNPACK_SEQUENCE";
        case KO_BC_UNPACK_EX: return "UNPACK_EX";
        case KO_BC_MAKE_FUNCTION: return "MAKE_FUNCTION";
        case KO_BC_MAKE_FUNCTION_DEFARGS: return "MAKE_FUNCTION_DEFARGS";
        case KO_BC_CALL_FUNCTION: return "CALL_FUNCTION";
        case KO_BC_CALL_FUNCTION_VAR_KW: return "CALL_FUNCTION_VAR_KW";
        case KO_BC_CALL_METHOD: return "CALL_METHOD";
        case KO_BC_CALL_METHOD_VAR_KW: return "CALL_METHOD_VAR_KW";
        case KO_BC_UNWIND_JUMP: return "UNWIND_JUMP";
        case KO_BC_JUMP: return "JUMP";
        case KO_BC_POP_JUMP_IF_TRUE: return "POP_JUMP_IF_TRUE";
        case KO_BC_POP_JUMP_IF_FALSE: return "POP_JUMP_IF_FALSE";
        case KO_BC_JUMP_IF_TRUE_OR_POP: return "JUMP_IF_TRUE_OR_POP";
        case KO_BC_JUMP_IF_FALSE_OR_POP: return "JUMP_IF_FALSE_OR_POP";
        case KO_BC_SETUP_WITH: return "SETUP_WITH";
        case KO_BC_SETUP_EXCEPT: return "SETUP_EXCEPT";
        case KO_BC_SETUP_FINALLY: return "SETUP_FINALLY";
        case KO_BC_POP_EXCEPT_JUMP: return "POP_EXCEPT_JUMP";
        case KO_BC_FOR_ITER: return "FOR_ITER";
        case KO_BC_LOAD_CONST_FALSE: return "LOAD_CONST_FALSE";
        case KO_BC_LOAD_CONST_NONE: return "LOAD_CONST_NONE";
        case KO_BC_LOAD_CONST_TRUE: return "LOAD_CONST_TRUE";
        case KO_BC_LOAD_NULL: return "LOAD_NULL";
        case KO_BC_LOAD_BUILD_CLASS: return "LOAD_BUILD_CLASS";
        case KO_BC_LOAD_SUBSCR: return "LOAD_SUBSCR";
        case KO_BC_STORE_SUBSCR: return "STORE_SUBSCR";
        case KO_BC_DUP_TOP: return "DUP_TOP";
        case KO_BC_DUP_TOP_TWO: return "DUP_TOP_TWO";
        case KO_BC_POP_TOP: return "POP_TOP";
        case KO_BC_ROT_TWO: return "ROT_TWO";
        case KO_BC_ROT_THREE: return "ROT_THREE";
        case KO_BC_WITH_CLEANUP: return "WITH_CLEANUP";
        case KO_BC_END_FINALLY: return "END_FINALLY";
        case KO_BC_GET_ITER: return "GET_ITER";
        case KO_BC_GET_ITER_STACK: return "GET_ITER_STACK";
        case KO_BC_STORE_MAP: return "STORE_MAP";
        case KO_BC_RETURN_VALUE: return "RETURN_VALUE";
        case KO_BC_RAISE_LAST: return "RAISE_LAST";
        case KO_BC_RAISE_OBJ: return "RAISE_OBJ";
        case KO_BC_RAISE_FROM: return "RAISE_FROM";
        case KO_BC_YIELD_VALUE: return "YIELD_VALUE";
        case KO_BC_YIELD_FROM: return "YIELD_FROM";
        case KO_BC_IMPORT_STAR: return "IMPORT_STAR";
        default: return nullptr;
    }
}

// The index is the opcode minus KO_BC_UNARY_OP_MULTI, so the order of the strings has to follow
// the operator numbering.
inline const char *unary_name(unsigned n) {
    static const char *const names[] = {"POSITIVE", "NEGATIVE", "INVERT", "NOT"};
    return n < 4 ? names[n] : "?";
}

// Indexed by the opcode minus KO_BC_BINARY_OP_MULTI, so the order matters: comparisons come first,
// then the in-place operators, then the plain ones in the same order 13 places later. For example
// 14 is INPLACE_ADD and 27 is ADD. The count 35 is repeated in the bound below and in the range
// test in instruction(); all three change together when an operator is added.
inline const char *binary_name(unsigned n) {
    static const char *const names[] = {"LESS",
                                        "MORE",
                                        "EQUAL",
                                        "LESS_EQUAL",
                                        "MORE_EQUAL",
                                        "NOT_EQUAL",
                                        "IN",
                                        "IS",
                                        "EXCEPTION_MATCH",
                                        "INPLACE_OR",
                                        "INPLACE_XOR",
                                        "INPLACE_AND",
                                        "INPLACE_LSHIFT",
                                        "INPLACE_RSHIFT",
                                        "INPLACE_ADD",
                                        "INPLACE_SUBTRACT",
                                        "INPLACE_MULTIPLY",
                                        "INPLACE_MAT_MULTIPLY",
                                        "INPLACE_FLOOR_DIVIDE",
                                        "INPLACE_TRUE_DIVIDE",
                                        "INPLACE_MODULO",
                                        "INPLACE_POWER",
                                        "OR",
                                        "XOR",
                                        "AND",
                                        "LSHIFT",
                                        "RSHIFT",
                                        "ADD",
                                        "SUBTRACT",
                                        "MULTIPLY",
                                        "MAT_MULTIPLY",
                                        "FLOOR_DIVIDE",
                                        "TRUE_DIVIDE",
                                        "MODULO",
                                        "POWER"};
    return n < 35 ? names[n] : "?";
}

// The format must consume exactly one long, which is why callers cast their argument. Output
// beyond 47 characters is cut off by snprintf, so this suits short fields only.
inline std::string fmt(const char *f, long v) {
    char buf[48];
    snprintf(buf, sizeof(buf), f, v);
    return buf;
}

// Text of qstr table entry `idx`.
inline std::string qstr_text(const qstr_short_t *qstr_table, size_t idx) {
    // Without a table the index itself is shown, so entry 5 prints as q5 and a block can still be
    // listed when its strings are not at hand.
    return qstr_table ? std::string(qstr_str(qstr_table[idx])) : "q" + std::to_string(idx);
}

// One instruction at `ip` (of a block whose instructions start at `code`). Advances ip.
inline std::string instruction(const uint8_t *&ip, const uint8_t *code,
                               const qstr_short_t *qstr_table) {
    // Offsets count from the first instruction, not from the start of the block, so they compare
    // directly with the jump targets printed below.
    std::string out = fmt("%02ld ", (long)(ip - code));
    unsigned op = *ip++;
    if (op >= KO_BC_LOAD_CONST_SMALL_INT_MULTI && op < KO_BC_LOAD_CONST_SMALL_INT_MULTI + 64) {
        // The 64 opcodes in this range hold the values -16 to 47: the first one gives 0 - 16 =
        // -16, and the one 16 places later gives 0.
        out += "LOAD_CONST_SMALL_INT " +
               std::to_string((int)op - KO_BC_LOAD_CONST_SMALL_INT_MULTI - 16);
    } else if (op >= KO_BC_LOAD_FAST_MULTI && op < KO_BC_LOAD_FAST_MULTI + 16) {
        out += "LOAD_FAST " + std::to_string(op - KO_BC_LOAD_FAST_MULTI);
    } else if (op >= KO_BC_STORE_FAST_MULTI && op < KO_BC_STORE_FAST_MULTI + 16) {
        out += "STORE_FAST " + std::to_string(op - KO_BC_STORE_FAST_MULTI);
    } else if (op >= KO_BC_UNARY_OP_MULTI && op < KO_BC_UNARY_OP_MULTI + 4) {
        out += std::string("UNARY_OP ") + unary_name(op - KO_BC_UNARY_OP_MULTI);
    } else if (op >= KO_BC_BINARY_OP_MULTI && op < KO_BC_BINARY_OP_MULTI + 35) {
        out += std::string("BINARY_OP ") + binary_name(op - KO_BC_BINARY_OP_MULTI);
    } else if (const char *name = opcode_name(op)) {
        out += name;
        switch (KO_BC_FORMAT(op)) {
            case KO_BC_FORMAT_QSTR: out += " " + qstr_text(qstr_table, ko_decode_uint(&ip)); break;
            case KO_BC_FORMAT_VAR_UINT:
                if (op == KO_BC_LOAD_CONST_SMALL_INT) {
                    // The one variable-length operand here that is decoded as signed; the other
                    // branches use the unsigned decoder.
                    out += " " + std::to_string((long)ko_decode_signed(&ip));
                } else if (op == KO_BC_LOAD_CONST_OBJ) {
                    out += " obj#" + std::to_string(ko_decode_uint(&ip));
                } else if (op >= KO_BC_CALL_FUNCTION && op <= KO_BC_CALL_METHOD_VAR_KW) {
                    size_t n = ko_decode_uint(&ip);
                    // The low byte holds the positional count and the bits above it the keyword
                    // count: 0x0201 prints as n=1 nkw=2.
                    out += " n=" + std::to_string(n & 0xff) + " nkw=" + std::to_string(n >> 8);
                } else if (op == KO_BC_UNPACK_EX) {
                    size_t n = ko_decode_uint(&ip);
                    // Two counts packed the same way as in a call, low byte first: 0x0102 prints
                    // as "2 1".
                    out += " " + std::to_string(n & 0xff) + " " + std::to_string(n >> 8);
                } else if (op == KO_BC_STORE_COMP) {
                    size_t n = ko_decode_uint(&ip);
                    static const char *const kinds[] = {"list", "dict", "set", "?"};
                    // The low two bits select the container kind and the rest is a number printed
                    // as it stands: 9 is binary 1001, so kind 1 and number 2, printed as "dict 2".
                    out += std::string(" ") + kinds[n & 3] + " " + std::to_string(n >> 2);
                } else {
                    out += " " + std::to_string(ko_decode_uint(&ip));
                }
                break;
            case KO_BC_FORMAT_OFFSET: {
                // Whether the label is signed depends on the numeric order of the opcodes: those
                // up to KO_BC_POP_JUMP_IF_FALSE can jump backwards, later ones only forwards.
                // check_well_formed() applies the same test, and the two must stay in step.
                bool is_signed = op <= KO_BC_POP_JUMP_IF_FALSE;
                // Peeked before decoding, because the decoder moves ip past the label. The top bit
                // of the first byte marks the longer encoding, which the listing shows as
                // "(long)".
                bool two = (*ip & 0x80) != 0;
                long off =
                    is_signed ? (long)ko_bc_decode_slabel(&ip) : (long)ko_bc_decode_ulabel(&ip);
                // The offset is relative to the byte after the label, where ip now stands. A JUMP
                // at 01 with a one-byte label leaves ip at 03, so an offset of 2 prints as "->
                // 05".
                out += fmt(" -> %02ld", (long)(ip - code) + off);
                if (two) {
                    out += " (long)";
                }
                break;
            }
            default: break;
        }
        // Opcodes with all the mask bits clear carry one more byte after their operand. It has to
        // be consumed here, or the next call would take it for an opcode.
        if ((op & KO_BC_MASK_EXTRA_BYTE) == 0) {
            unsigned extra = *ip++;
            if (op == KO_BC_UNWIND_JUMP) {
                // The low seven bits are the depth and the top bit is a separate flag: 0x82 prints
                // as "depth=2 for".
                out += " depth=" + std::to_string(extra & 0x7f);
                if (extra & 0x80) {
                    out += " for";
                }
            } else {
                out += " ncells=" + std::to_string(extra);
            }
        }
    } else {
        out += fmt("<invalid 0x%02lx>", (long)op);
    }
    return out;
}

// The instructions of one function block, one per line (no header).
inline std::string code(const ko_raw_code_t *rc, const qstr_short_t *qstr_table) {
    ko_bc_prelude_t pr;
    ko_bc_prelude_decode(rc->fun_data, &pr);
    const uint8_t *ip = pr.bytecode;
    // fun_data_len is measured from fun_data, so it includes the prelude as well as the
    // instructions.
    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    std::string out;
    // The limit is tested only between instructions, so the block is expected to end exactly where
    // its last instruction does.
    while (ip < end) {
        out += instruction(ip, pr.bytecode, qstr_table) + "\n";
    }
    return out;
}

// The line table as "offset:line" pairs at each entry that changes the line.
inline std::string lines(const ko_raw_code_t *rc) {
    ko_bc_prelude_t pr;
    ko_bc_prelude_decode(rc->fun_data, &pr);
    std::string out;
    // Entries store differences, so both values are running totals; lines count from 1.
    size_t offset = 0, line = 1;
    for (const uint8_t *p = pr.line_info; p < pr.line_end;) {
        size_t b, l;
        // Short form, one byte: five low bits of bytecode advance and two bits of line advance.
        // 0x43 means 3 bytes and 2 lines.
        if ((*p & 0x80) == 0) {
            b = *p & 0x1f;
            l = *p >> 5;
            p += 1;
        } else {
            // Long form, two bytes: four bits of bytecode advance and eleven bits of line advance,
            // whose top three come from bits 4 to 6 of the first byte. For 0x95 0x02 the bytecode
            // advance is 5 and the line advance is 0x100 | 0x02 = 258.
            b = *p & 0xf;
            l = ((size_t)(*p << 4) & 0x700) | p[1];
            p += 2;
        }
        offset += b;
        line += l;
        // An entry with no line advance only moves the offset on, which lets several entries
        // together span a long stretch of bytecode. 0x1f followed by 0x22 adds 31 and then 2 bytes
        // with one line, giving the single pair 33:2.
        if (l != 0) {
            out += (out.empty() ? "" : " ") + std::to_string(offset) + ":" + std::to_string(line);
        }
    }
    return out;
}

// Header, names, lines, cells and instructions of `rc`, then its children, indented.
inline std::string raw_code(const ko_raw_code_t *rc, const qstr_short_t *qstr_table,
                            const std::string &indent = "") {
    ko_bc_prelude_t pr;
    ko_bc_prelude_decode(rc->fun_data, &pr);
    std::string out = indent + qstr_text(qstr_table, pr.name_index);
    out += " args=" + std::to_string(pr.sig.n_pos_args) +
           " kwonly=" + std::to_string(pr.sig.n_kwonly_args) +
           " defaults=" + std::to_string(pr.sig.n_def_pos_args) +
           fmt(" flags=0x%02lx", (long)pr.sig.scope_flags) +
           " n_state=" + std::to_string(pr.sig.n_state) +
           " n_exc_stack=" + std::to_string(pr.sig.n_exc_stack) + "\n";
    const uint8_t *p = pr.code_info;
    // One number precedes the argument names in code_info. It is decoded only to move p past it;
    // the block's name has already been printed from the prelude.
    ko_decode_uint(&p);
    std::string names;
    // Positional names come first and keyword-only names follow directly, so a single loop over
    // both counts reads them all.
    for (size_t i = 0; i < pr.sig.n_pos_args + pr.sig.n_kwonly_args; ++i) {
        names += " " + qstr_text(qstr_table, ko_decode_uint(&p));
    }
    if (!names.empty()) {
        out += indent + "  argnames:" + names + "\n";
    }
    std::string l = lines(rc);
    out += indent + "  lines:" + (l.empty() ? "" : " " + l) + "\n";
    if (pr.n_cell) {
        out += indent + "  cells:";
        for (size_t i = 0; i < pr.n_cell; ++i) {
            out += " " + std::to_string(pr.cells[i]);
        }
        out += "\n";
    }
    std::string body = code(rc, qstr_table);
    // Every line from code() ends in a newline, so find() always succeeds and the loop stops
    // exactly at the end of the text. An empty body adds nothing.
    for (size_t pos = 0; pos < body.size();) {
        size_t nl = body.find('\n', pos);
        out += indent + "  " + body.substr(pos, nl - pos) + "\n";
        pos = nl + 1;
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        // Null children and those that are not bytecode are left out silently. Function operands
        // still index the full child array, so the position of a printed child may differ from its
        // index.
        if (rc->children[i] != nullptr && rc->children[i]->kind == KO_CODE_BYTECODE) {
            out += raw_code(rc->children[i], qstr_table, indent + "  ");
        }
    }
    return out;
}

// Walks every instruction of `rc` and its children: each opcode is assigned, each jump lands
// on an instruction boundary inside the block, each child operand names an existing child.
inline std::string check_well_formed(const ko_raw_code_t *rc) {
    ko_bc_prelude_t pr;
    ko_bc_prelude_decode(rc->fun_data, &pr);
    const uint8_t *code = pr.bytecode;
    const uint8_t *end = rc->fun_data + rc->fun_data_len;
    // Must come before the vector below is sized, since a negative end - code would turn into a
    // huge length.
    if (code > end) {
        return "prelude runs past the block";
    }
    // One slot per bytecode byte plus one for the position just past the last, so a jump to the
    // very end can be looked up too.
    std::vector<bool> starts(end - code + 1, false);
    std::vector<size_t> targets;
    for (const uint8_t *ip = code; ip < end;) {
        starts[ip - code] = true;
        unsigned op = *ip;
        // Tested before the format is examined, because operand layout means nothing for an
        // unassigned byte.
        if (!ko_bc_is_opcode(op)) {
            return "bad opcode at " + std::to_string(ip - code);
        }
        const uint8_t *p = ip + 1;
        if (KO_BC_FORMAT(op) == KO_BC_FORMAT_OFFSET) {
            intptr_t off = op <= KO_BC_POP_JUMP_IF_FALSE ? ko_bc_decode_slabel(&p)
                                                         : (intptr_t)ko_bc_decode_ulabel(&p);
            // Targets are only collected here, since a forward jump points at an instruction not
            // yet marked in starts. A target before the block wraps to a very large size_t and is
            // caught by the size test later: a label ending at 3 with offset -5 gives -2.
            targets.push_back((size_t)((p - code) + off));
        } else if (op == KO_BC_MAKE_FUNCTION || op == KO_BC_MAKE_FUNCTION_DEFARGS ||
                   op == KO_BC_MAKE_CLOSURE || op == KO_BC_MAKE_CLOSURE_DEFARGS) {
            // With no children, any function-making opcode fails here, because even index 0 is not
            // below 0.
            if (ko_decode_uint(&p) >= rc->n_children) {
                return "child index out of range";
            }
        }
        // The step uses the full instruction size rather than p, which has passed at most the
        // first operand and not a trailing extra byte.
        ip += ko_bc_opcode_size(ip);
        if (ip > end) {
            return "instruction runs past the block";
        }
    }
    // The end position counts as a valid landing place, although no instruction starts there.
    starts[end - code] = true;
    for (size_t t : targets) {
        // The size test has to come first, as it keeps the lookup in range; out-of-range targets
        // are therefore reported with the same message.
        if (t >= starts.size() || !starts[t]) {
            return "jump into the middle of an instruction: " + std::to_string(t);
        }
    }
    for (size_t i = 0; i < rc->n_children; ++i) {
        if (rc->children[i] != nullptr && rc->children[i]->kind == KO_CODE_BYTECODE) {
            // The first error found in a child is returned unchanged, so any offset in it counts
            // from that child's own bytecode, not the parent's.
            std::string e = check_well_formed(rc->children[i]);
            if (!e.empty()) {
                return e;
            }
        }
    }
    // An empty string means success, which is also how the recursive call above recognises a good
    // child.
    return "";
}

} // namespace disasm
