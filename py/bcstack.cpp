// How deep a function block's value stack and handler stack grow: a check over every path of
// the instructions, for blocks loaded from files, so that no path can write outside the frame.
//
// The frame of a call holds n_state slots: the locals fill it from the top down, the value stack
// grows from the bottom up, and the handler records follow it. The interpreter trusts the block
// to stay inside: it checks neither bound. This pass follows the interpreter's own stack effects
// (py/vm.cpp) from the first instruction along every jump, branch, loop exit, handler entry and
// unwinding, and refuses the block when a path could push past the slots the locals leave free,
// pop below the empty stack, open more handlers than the frame has records for, pop a handler
// that is not there, or reach one instruction with two different stacks.
//
// The state of a path at an instruction is its stack depth and its innermost open handler. A
// handler is named by the SETUP_* instruction that opened it: that instruction has one state, so
// the handler's stack base, its kind, its handler address and the handler below it follow from
// it (a linked list through the SETUP instructions). States are kept only where paths can meet
// (the first instruction, jump and handler targets) and at the SETUP instructions; every such
// place gets its state once and is walked once, so the work is linear in the block (times the
// handler nesting for the unwinding steps) and the memory a few words per such place.
//
// The interpreter decides whether a finally handler is already running by position: its entry
// is running once the instruction pointer is at or past the handler's address. This pass uses
// the same rule. A running finally handler's entry state (None, an exception, or a pending
// return or jump: a value and a marker) counts as one slot in the depth here; the possible
// second slot of a pending return or jump is added when the bound is checked. A path may
// therefore not cross a finally handler's address while its entry is open, other than by
// entering the innermost handler at its address; so a handler is running exactly when its
// handler code was entered, wherever the path goes.
//
// The check is about the frame's bounds. It takes the values a block leaves on the stack for
// what the interpreter made them (an iteration buffer where FOR_ITER expects one, an entry
// state where END_FINALLY expects one); it does not follow the kinds of values.
#include "py/bc.h"
#include "py/misc.h"
#include "py/obj.h"

namespace {

// A place where paths meet, with the state that reaches it.
struct meet_t {
    uint32_t at;    // instruction offset
    int32_t depth;  // value-stack depth, -1 while no path has reached it
    uint32_t exc;   // innermost open handler: index + 1 of its SETUP's meet_t, 0 for none
    uint32_t level; // number of open handlers
};

struct path_t {
    int32_t depth;
    uint32_t exc;
    uint32_t level;
};

struct checker_t {
    const uint8_t *code;
    size_t len;
    int32_t limit; // slots the value stack may use
    size_t n_exc_stack;
    const uint8_t *marks; // one bit per code byte: whether a meeting place is there
    meet_t *meets;
    size_t n_meets;
    uint32_t *work; // meets still to walk
    size_t n_work;
};

// An open handler, as its SETUP instruction opened it.
struct handler_t {
    unsigned op;     // SETUP_WITH, SETUP_EXCEPT or SETUP_FINALLY
    int32_t base;    // depth at its saved stack pointer
    size_t target;   // handler address
    uint32_t parent; // the handler below it
    uint32_t level;  // number of open handlers below it
};

size_t label_target(const uint8_t *code, size_t at) {
    const uint8_t *p = code + at;
    unsigned op = *p++;
    if (op <= KO_BC_POP_JUMP_IF_FALSE) {
        intptr_t off = ko_bc_decode_slabel(&p);
        return (size_t)((p - code) + off);
    }
    size_t off = ko_bc_decode_ulabel(&p);
    return (size_t)((p - code) + off);
}

bool is_mark(const uint8_t *marks, size_t at) {
    return marks[at / 8] & (1 << (at % 8));
}

void set_mark(uint8_t *marks, size_t at) {
    marks[at / 8] |= (uint8_t)(1 << (at % 8));
}

meet_t *find_meet(checker_t *ck, size_t at) {
    size_t lo = 0, hi = ck->n_meets;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (ck->meets[mid].at < at) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo < ck->n_meets && ck->meets[lo].at == at ? &ck->meets[lo] : nullptr;
}

handler_t handler_of(const checker_t *ck, uint32_t exc) {
    const meet_t *m = &ck->meets[exc - 1];
    handler_t h;
    h.op = ck->code[m->at];
    // SETUP_WITH saves the slot of __exit__'s self, one above the context manager's.
    h.base = m->depth + (h.op == KO_BC_SETUP_WITH ? 1 : 0);
    h.target = label_target(ck->code, m->at);
    h.parent = m->exc;
    h.level = m->level;
    return h;
}

bool is_finally_kind(const handler_t &h) {
    return h.op != KO_BC_SETUP_EXCEPT;
}

// Slots that running finally handlers below `at` may hold beyond the depth: one for each,
// as a pending return or jump keeps a value and a marker where None or an exception is one.
int32_t pending_slots(const checker_t *ck, uint32_t exc, size_t at) {
    int32_t n = 0;
    while (exc != 0) {
        handler_t h = handler_of(ck, exc);
        if (is_finally_kind(h) && h.target <= at) {
            n += 1;
        }
        exc = h.parent;
    }
    return n;
}

// Hands `path` to the meeting place at `to`, reached from the instruction at `from`.
bool reach(checker_t *ck, size_t from, size_t to, const path_t &path) {
    if (to >= ck->len) {
        return false; // the path runs off the end of the code
    }
    // Whether a finally handler is running must not change on the way, but for entering the
    // innermost one at its address: a jump back out of a running handler would leave its entry
    // state below a stack counted without it, and a jump past a handler's address would make the
    // interpreter take an entry state for there that is not.
    for (uint32_t exc = path.exc; exc != 0;) {
        handler_t h = handler_of(ck, exc);
        if (is_finally_kind(h) && (h.target <= from) != (h.target <= to) &&
            !(to == h.target && exc == path.exc && h.target > from)) {
            return false;
        }
        exc = h.parent;
    }
    meet_t *m = find_meet(ck, to);
    if (m == nullptr) {
        return false;
    }
    if (m->depth < 0) {
        m->depth = path.depth;
        m->exc = path.exc;
        m->level = path.level;
        ck->work[ck->n_work++] = (uint32_t)(m - ck->meets);
        return true;
    }
    return m->depth == path.depth && m->exc == path.exc;
}

// The depth after a return or jump in progress leaves the running finally handler `h`: the
// interpreter drops its entry state and whatever its body pushed above it, and moves the value
// on top down to where the entry state began.
bool leave_running_finally(const handler_t &h, int32_t *depth) {
    if (h.op == KO_BC_SETUP_WITH || *depth < h.base + 2) {
        return false;
    }
    *depth = h.base + 1;
    return true;
}

// The depth at which a return or jump in progress carries on once the handler `h`, which it
// entered, has run: for a finally handler its value sits where the entry state was; WITH_CLEANUP
// moves it down over __exit__ and its self.
int32_t resumed_depth(const handler_t &h) {
    return h.op == KO_BC_SETUP_WITH ? h.base - 1 : h.base + 1;
}

bool check_return(const checker_t *ck, size_t at, const path_t &path) {
    int32_t depth = path.depth;
    for (uint32_t exc = path.exc; exc != 0;) {
        handler_t h = handler_of(ck, exc);
        if (is_finally_kind(h)) {
            if (h.target <= at) {
                if (!leave_running_finally(h, &depth)) {
                    return false;
                }
            } else {
                depth = resumed_depth(h);
            }
        }
        exc = h.parent;
    }
    return true;
}

bool check_unwind_jump(checker_t *ck, size_t at, const path_t &path) {
    const uint8_t *p = ck->code + at + 1;
    ko_bc_decode_slabel(&p);
    unsigned count = *p & 0x7f;
    bool from_for = (*p & KO_BC_UNWIND_JUMP_FROM_FOR) != 0;
    if (count > path.level) {
        return false;
    }
    int32_t depth = path.depth + 1; // the destination is pushed
    uint32_t exc = path.exc;
    for (unsigned i = 0; i < count; i++) {
        handler_t h = handler_of(ck, exc);
        if (is_finally_kind(h)) {
            if (h.target <= at) {
                if (!leave_running_finally(h, &depth)) {
                    return false;
                }
            } else {
                // The interpreter enters the handler with the destination right above its
                // saved stack pointer, and asserts so.
                if (depth != h.base + 1) {
                    return false;
                }
                depth = resumed_depth(h);
            }
        }
        exc = h.parent;
    }
    path_t out = {depth - 1 - (from_for ? (int32_t)KO_OBJ_ITER_BUF_NSLOTS : 0), exc,
                  path.level - count};
    if (out.depth < 0) {
        return false;
    }
    return reach(ck, at, label_target(ck->code, at), out);
}

// The operand of an instruction with an unsigned number.
size_t operand(const uint8_t *code, size_t at) {
    const uint8_t *p = code + at + 1;
    return ko_decode_uint(&p);
}

// Walks from the meeting place `m` until the path stops or meets another one.
bool walk(checker_t *ck, const meet_t *m) {
    size_t at = m->at;
    path_t path = {m->depth, m->exc, m->level};
    // Handler addresses are meeting places, so along this stretch only the handlers open can
    // change what is running, not the position.
    uint32_t pending_for = UINT32_MAX;
    int32_t pending = 0;
    for (;;) {
        const uint8_t *ip = ck->code + at;
        unsigned op = *ip;
        size_t next = at + ko_bc_opcode_size(ip);
        int32_t d = path.depth;
        if (path.exc != pending_for) {
            pending_for = path.exc;
            pending = pending_slots(ck, path.exc, at);
        }
        if (d + pending > ck->limit) {
            return false;
        }
        int32_t need = 0;  // slots the instruction reads below the top
        int32_t after = d; // depth after it, on the path that goes on to the next instruction
        int32_t peak = 0;  // slots it writes above both depths while it runs
        bool falls = true; // whether it goes on to the next instruction
        switch (op) {
            case KO_BC_LOAD_CONST_STRING:
            case KO_BC_LOAD_NAME:
            case KO_BC_LOAD_GLOBAL:
            case KO_BC_LOAD_CONST_SMALL_INT:
            case KO_BC_LOAD_CONST_OBJ:
            case KO_BC_LOAD_FAST_N:
            case KO_BC_LOAD_DEREF:
            case KO_BC_BUILD_MAP:
            case KO_BC_MAKE_FUNCTION:
            case KO_BC_LOAD_CONST_FALSE:
            case KO_BC_LOAD_CONST_NONE:
            case KO_BC_LOAD_CONST_TRUE:
            case KO_BC_LOAD_NULL:
            case KO_BC_LOAD_BUILD_CLASS: after = d + 1; break;
            case KO_BC_LOAD_ATTR:
            case KO_BC_GET_ITER: need = 1; break;
            case KO_BC_LOAD_METHOD:
            case KO_BC_IMPORT_FROM:
            case KO_BC_DUP_TOP:
                need = 1;
                after = d + 1;
                break;
            case KO_BC_LOAD_SUPER_METHOD:
                need = 3;
                after = d - 1;
                break;
            case KO_BC_STORE_NAME:
            case KO_BC_STORE_GLOBAL:
            case KO_BC_STORE_FAST_N:
            case KO_BC_STORE_DEREF:
            case KO_BC_POP_TOP:
            case KO_BC_IMPORT_STAR:
                need = 1;
                after = d - 1;
                break;
            case KO_BC_STORE_ATTR:
                need = 2;
                after = d - 2;
                break;
            case KO_BC_DELETE_NAME:
            case KO_BC_DELETE_GLOBAL:
            case KO_BC_DELETE_FAST:
            case KO_BC_DELETE_DEREF: break;
            case KO_BC_IMPORT_NAME:
            case KO_BC_MAKE_FUNCTION_DEFARGS:
            case KO_BC_LOAD_SUBSCR:
            case KO_BC_YIELD_FROM:
                need = 2;
                after = d - 1;
                break;
            case KO_BC_MAKE_CLOSURE:
            case KO_BC_MAKE_CLOSURE_DEFARGS: {
                int32_t n = ck->code[next - 1] + (op == KO_BC_MAKE_CLOSURE_DEFARGS ? 2 : 0);
                need = n;
                after = d - n + 1;
                break;
            }
            case KO_BC_BUILD_TUPLE:
            case KO_BC_BUILD_LIST:
            case KO_BC_BUILD_SET: {
                size_t n = operand(ck->code, at);
                if (n > (size_t)d) {
                    return false;
                }
                need = (int32_t)n;
                after = d - (int32_t)n + 1;
                break;
            }
            case KO_BC_BUILD_SLICE: {
                // Only a count of 3 has a step; any other count takes two slots.
                int32_t n = operand(ck->code, at) == 3 ? 3 : 2;
                need = n;
                after = d - n + 1;
                break;
            }
            case KO_BC_STORE_COMP: {
                size_t v = operand(ck->code, at);
                size_t below = v >> 2; // the collection, that many slots below the top
                if (below >= (size_t)d) {
                    return false;
                }
                int32_t n = (v & 3) == 1 ? 2 : 1;
                need = n > (int32_t)below + 1 ? n : (int32_t)below + 1;
                after = d - n;
                break;
            }
            case KO_BC_UNPACK_SEQUENCE: {
                size_t n = operand(ck->code, at);
                if (n > (size_t)ck->limit) {
                    return false;
                }
                need = 1;
                after = d - 1 + (int32_t)n;
                break;
            }
            case KO_BC_UNPACK_EX: {
                size_t v = operand(ck->code, at);
                need = 1;
                after = d + (int32_t)(v & 0xff) + (int32_t)((v >> 8) & 0xff);
                break;
            }
            case KO_BC_CALL_FUNCTION:
            case KO_BC_CALL_FUNCTION_VAR_KW:
            case KO_BC_CALL_METHOD:
            case KO_BC_CALL_METHOD_VAR_KW: {
                size_t v = operand(ck->code, at);
                // The callable (and the method's self), the arguments, the keyword pairs and,
                // for the _VAR_KW forms, the star bitmap are replaced by the result.
                int32_t n = (int32_t)(v & 0xff) + 2 * (int32_t)((v >> 8) & 0xff);
                n += (op == KO_BC_CALL_FUNCTION ? 0 : 1) + (op == KO_BC_CALL_METHOD_VAR_KW ? 1 : 0);
                need = n + 1;
                after = d - n;
                break;
            }
            case KO_BC_UNWIND_JUMP:
                if (d + 2 + pending > ck->limit || !check_unwind_jump(ck, at, path)) {
                    return false;
                }
                falls = false;
                break;
            case KO_BC_JUMP:
                if (!reach(ck, at, label_target(ck->code, at), path)) {
                    return false;
                }
                falls = false;
                break;
            case KO_BC_POP_JUMP_IF_TRUE:
            case KO_BC_POP_JUMP_IF_FALSE:
                need = 1;
                after = d - 1;
                if (d >= 1 &&
                    !reach(ck, at, label_target(ck->code, at), {d - 1, path.exc, path.level})) {
                    return false;
                }
                break;
            case KO_BC_JUMP_IF_TRUE_OR_POP:
            case KO_BC_JUMP_IF_FALSE_OR_POP:
                need = 1;
                after = d - 1;
                if (d >= 1 && !reach(ck, at, label_target(ck->code, at), path)) {
                    return false;
                }
                break;
            case KO_BC_SETUP_WITH:
            case KO_BC_SETUP_EXCEPT:
            case KO_BC_SETUP_FINALLY: {
                if (path.level >= ck->n_exc_stack) {
                    return false; // one handler more than the frame has records for
                }
                bool with = op == KO_BC_SETUP_WITH;
                size_t target = label_target(ck->code, at);
                // A with block's handler is WITH_CLEANUP and END_FINALLY, as the compiler
                // writes it: the unwinding steps rely on that shape.
                if (with && (target + 1 >= ck->len || ck->code[target] != KO_BC_WITH_CLEANUP ||
                             ck->code[target + 1] != KO_BC_END_FINALLY)) {
                    return false;
                }
                // __exit__ and its self replace the manager, __enter__ is loaded above them to
                // be called, and its result stays.
                need = with ? 1 : 0;
                after = with ? d + 2 : d;
                peak = with ? 1 : 0;
                const meet_t *self = find_meet(ck, at);
                uint32_t exc = (uint32_t)(self - ck->meets) + 1;
                path_t entered = {(with ? d + 1 : d) + 1, exc, path.level + 1};
                if (d < need || !reach(ck, at, target, entered)) {
                    return false;
                }
                path.exc = exc;
                path.level += 1;
                break;
            }
            case KO_BC_POP_EXCEPT_JUMP: {
                if (path.exc == 0) {
                    return false;
                }
                handler_t h = handler_of(ck, path.exc);
                if (is_finally_kind(h) && h.target <= at) {
                    return false; // its entry state would stay behind uncounted
                }
                if (!reach(ck, at, label_target(ck->code, at), {d, h.parent, h.level})) {
                    return false;
                }
                falls = false;
                break;
            }
            case KO_BC_FOR_ITER:
                need = KO_OBJ_ITER_BUF_NSLOTS;
                after = d + 1;
                if (d >= need &&
                    !reach(ck, at, label_target(ck->code, at), {d - need, path.exc, path.level})) {
                    return false;
                }
                break;
            case KO_BC_STORE_SUBSCR:
                need = 3;
                after = d - 3;
                break;
            case KO_BC_DUP_TOP_TWO:
                need = 2;
                after = d + 2;
                break;
            case KO_BC_ROT_TWO: need = 2; break;
            case KO_BC_ROT_THREE: need = 3; break;
            case KO_BC_WITH_CLEANUP: {
                // Only as the handler of the innermost with block, with its entry state on top.
                if (path.exc == 0) {
                    return false;
                }
                handler_t h = handler_of(ck, path.exc);
                if (h.op != KO_BC_SETUP_WITH || h.target != at || d != h.base + 1) {
                    return false;
                }
                // __exit__ is called with three arguments above it and its self; a pending
                // return or jump is first moved down over them, so it needs no more room.
                if (h.base + 3 + pending - 1 > ck->limit) {
                    return false;
                }
                after = h.base - 1;
                break;
            }
            case KO_BC_END_FINALLY: {
                if (path.exc == 0) {
                    return false;
                }
                handler_t h = handler_of(ck, path.exc);
                if (h.op == KO_BC_SETUP_FINALLY && (h.target > at || d != h.base + 1)) {
                    return false; // not the running handler's entry state on top
                }
                if (h.op == KO_BC_SETUP_WITH && (h.target + 1 != at || d != h.base - 1)) {
                    return false;
                }
                need = 1;
                after = d - 1;
                path.exc = h.parent;
                path.level = h.level;
                break;
            }
            case KO_BC_GET_ITER_STACK:
                need = 1;
                after = d + KO_OBJ_ITER_BUF_NSLOTS - 1;
                break;
            case KO_BC_STORE_MAP:
                need = 3;
                after = d - 2;
                break;
            case KO_BC_RETURN_VALUE:
                if (d < 1 || !check_return(ck, at, path)) {
                    return false;
                }
                falls = false;
                break;
            case KO_BC_RAISE_LAST: falls = false; break;
            case KO_BC_RAISE_OBJ:
                need = 1;
                falls = false;
                break;
            case KO_BC_RAISE_FROM:
                need = 2;
                falls = false;
                break;
            case KO_BC_YIELD_VALUE: need = 1; break; // the value sent in replaces the top
            default:
                if (op >= KO_BC_LOAD_CONST_SMALL_INT_MULTI &&
                    op < KO_BC_LOAD_FAST_MULTI + KO_BC_LOAD_FAST_MULTI_NUM) {
                    after = d + 1; // small integers and locals
                } else if (op >= KO_BC_STORE_FAST_MULTI &&
                           op < KO_BC_STORE_FAST_MULTI + KO_BC_STORE_FAST_MULTI_NUM) {
                    need = 1;
                    after = d - 1;
                } else if (op >= KO_BC_UNARY_OP_MULTI &&
                           op < KO_BC_UNARY_OP_MULTI + KO_BC_UNARY_OP_MULTI_NUM) {
                    need = 1;
                } else if (op >= KO_BC_BINARY_OP_MULTI &&
                           op < KO_BC_BINARY_OP_MULTI + KO_BC_BINARY_OP_MULTI_NUM) {
                    need = 2;
                    after = d - 1;
                } else {
                    return false;
                }
                break;
        }
        if (d < need || after < 0) {
            return false; // below the empty stack
        }
        if ((after > d ? after : d) + peak + pending > ck->limit) {
            return false;
        }
        if (!falls) {
            return true;
        }
        path.depth = after;
        if (next >= ck->len) {
            return false; // runs off the end of the code
        }
        if (is_mark(ck->marks, next)) {
            return reach(ck, at, next, path);
        }
        at = next;
    }
}

} // namespace

bool ko_bc_check_stack(const uint8_t *code, size_t len, size_t stack_limit, size_t n_exc_stack) {
    if (len == 0 || stack_limit > 0x7fff || len > 0x7fffffff) {
        return false;
    }
    // The meeting places: the first instruction, every jump and handler target, and every
    // SETUP instruction (whose state describes the handler it opens).
    uint8_t *marks = m_new0(uint8_t, len / 8 + 1);
    size_t n = 0;
    auto mark = [marks, &n](size_t at) {
        n += !is_mark(marks, at);
        set_mark(marks, at);
    };
    mark(0);
    for (size_t at = 0; at < len; at += ko_bc_opcode_size(code + at)) {
        unsigned op = code[at];
        if (KO_BC_FORMAT(op) == KO_BC_FORMAT_OFFSET) {
            mark(label_target(code, at));
            if (op >= KO_BC_SETUP_WITH && op <= KO_BC_SETUP_FINALLY) {
                mark(at);
            }
        }
    }
    checker_t ck = {code, len, (int32_t)stack_limit, n_exc_stack, marks, nullptr, n, nullptr, 0};
    // One block for the meeting places and, behind them, the list of those still to walk.
    size_t n_work_blocks = (n * sizeof(uint32_t) + sizeof(meet_t) - 1) / sizeof(meet_t);
    ck.meets = m_new(meet_t, n + n_work_blocks);
    ck.work = (uint32_t *)(ck.meets + n);
    for (size_t at = 0, i = 0; at < len; at++) {
        if (is_mark(marks, at)) {
            ck.meets[i++] = {(uint32_t)at, -1, 0, 0};
        }
    }

    bool ok = reach(&ck, 0, 0, {0, 0, 0});
    while (ok && ck.n_work > 0) {
        ok = walk(&ck, &ck.meets[ck.work[--ck.n_work]]);
    }
    m_free(ck.meets);
    m_free(marks);
    return ok;
}
