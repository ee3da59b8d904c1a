// Bytecode functions, closures, cells and bound methods, and the binding of a call's arguments
// to the local slots of a frame.
#include "py/objfun.h"

#include "py/print.h"
#include "py/pystack.h"
#include "py/stackctrl.h"
#include "py/runtime.h"

// ---------------------------------------------------------------------------------------------
// Argument binding

// Local i of a frame is state[n_state - 1 - i].
#define FRAME_LOCAL(cs, i) ((cs)->state[(cs)->n_state - 1 - (i)])

// An unsigned number of the code info at *p, read in place when it is one byte (as qstr indices
// of parameter names nearly always are).
static inline size_t decode_uint_short(const uint8_t **p) {
    if (**p < 0x80) {
        return *(*p)++;
    }
    return ko_decode_uint(p);
}

[[noreturn]] static void raise_multiple_values(qstr name) {
    ko_raise_TypeError_varg(KO_ERROR_TEXT("function got multiple values for argument '%q'"), name);
}

// The binding itself, for a signature already decoded; `ip` addresses the size fields after it.
static void setup_code_state_sig(ko_code_state_t *code_state, const ko_bc_prelude_sig_t &sig,
                                 const uint8_t *ip, size_t n_args, size_t n_kw,
                                 const ko_obj_t *args) {
    ko_obj_fun_bc_t *self = code_state->fun_bc;
    size_t n_state = code_state->n_state;

    code_state->sp = &code_state->state[0] - 1;
    code_state->exc_sp_idx = 0;
    if (n_kw == 0 && n_args == sig.n_pos_args && sig.scope_flags == 0 && sig.n_kwonly_args == 0 &&
        (ip[0] & 0x81) == 0) {
        // The common call: exactly the positional parameters, no flags, no keyword-only
        // parameters, and a one-byte size field with no cells. Bound as below, directly.
        ko_obj_t *local = &code_state->state[n_state - 1];
        for (size_t i = 0; i < n_args; i++) {
            *local-- = args[i];
        }
        for (ko_obj_t *p = code_state->state; p <= local; p++) {
            *p = KO_OBJ_NULL;
            __asm__("" ::: "memory"); // a few words: not worth a call to memset
        }
        code_state->ip = ip + 1 + ((ip[0] >> 1) & 0x3f);
        return;
    }
    for (size_t i = 0; i < n_state; i++) {
        code_state->state[i] = KO_OBJ_NULL;
    }

    size_t n_info, n_cell;
    if (ip[0] < 0x80) { // a one-byte size field
        n_info = ip[0] >> 1;
        n_cell = ip[0] & 1;
        ip++;
    } else {
        ko_bc_prelude_size_decode(&ip, &n_info, &n_cell);
    }
    const uint8_t *code_info = ip;

    size_t A = sig.n_pos_args, K = sig.n_kwonly_args, D = sig.n_def_pos_args;
    size_t F = sig.scope_flags;
    size_t varargs_local = A + K;
    size_t kwdict_local = A + K + ((F & KO_SCOPE_FLAG_VARARGS) ? 1 : 0);
    ko_obj_dict_t *dict = nullptr;

    const ko_obj_t *kw_args = args + n_args; // key/value pairs follow all positional values
    if (n_args > A) {
        if (!(F & KO_SCOPE_FLAG_VARARGS)) {
            ko_arg_error_terse_mismatch();
        }
        FRAME_LOCAL(code_state, varargs_local) = ko_obj_new_tuple(n_args - A, args + A);
        n_args = A;
    } else {
        if (F & KO_SCOPE_FLAG_VARARGS) {
            FRAME_LOCAL(code_state, varargs_local) = ko_const_empty_tuple;
        }
        if (n_kw == 0 && !(F & KO_SCOPE_FLAG_DEFKWARGS)) {
            if (n_args < A - D) {
                ko_arg_error_terse_mismatch();
            }
            for (size_t i = n_args; i < A; i++) {
                FRAME_LOCAL(code_state, i) = self->extra_args[i - (A - D)];
            }
        }
    }

    for (size_t i = 0; i < n_args; i++) {
        FRAME_LOCAL(code_state, i) = args[i];
    }

    if (n_kw != 0 || (F & KO_SCOPE_FLAG_DEFKWARGS)) {
        // Parameter names follow the function name in the code info.
        const qstr_short_t *qstr_table = self->context->constants.qstr_table;
        const uint8_t *names = code_info;
        decode_uint_short(&names); // the function's own name

        if (F & KO_SCOPE_FLAG_VARKEYWORDS) {
            dict = (ko_obj_dict_t *)KO_OBJ_TO_PTR(ko_obj_new_dict(n_kw));
            FRAME_LOCAL(code_state, kwdict_local) = KO_OBJ_FROM_PTR(dict);
        }

        for (size_t i = 0; i < n_kw; i++) {
            ko_obj_t key = kw_args[2 * i];
            ko_obj_t value = kw_args[2 * i + 1];
            const uint8_t *p = names;
            bool matched = false;
            for (size_t j = 0; j < A + K; j++) {
                qstr arg_qstr = qstr_table[decode_uint_short(&p)];
                if (key == KO_OBJ_NEW_QSTR(arg_qstr)) {
                    if (FRAME_LOCAL(code_state, j) != KO_OBJ_NULL) {
                        raise_multiple_values(arg_qstr);
                    }
                    FRAME_LOCAL(code_state, j) = value;
                    matched = true;
                    break;
                }
            }
            if (matched) {
                continue;
            }
            if (dict == nullptr) {
                ko_raise_TypeError(KO_ERROR_TEXT("unexpected keyword argument"));
            }
            ko_map_elem_t *elem = ko_map_lookup(&dict->map, key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
            if (elem->value != KO_OBJ_NULL) {
                raise_multiple_values(ko_obj_str_get_qstr(key));
            }
            elem->value = value;
        }

        // Positional defaults fill the parameters that are still unbound.
        for (size_t d = 0; d < D; d++) {
            size_t local = A - 1 - d;
            if (FRAME_LOCAL(code_state, local) == KO_OBJ_NULL) {
                FRAME_LOCAL(code_state, local) = self->extra_args[D - 1 - d];
            }
        }
        for (size_t i = A - D; i-- > 0;) {
            if (FRAME_LOCAL(code_state, i) == KO_OBJ_NULL) {
                ko_raise_TypeError_varg(
                    KO_ERROR_TEXT("function missing required positional argument #%d"), (int)i);
            }
        }
        if (K > 0) {
            const uint8_t *p = names;
            for (size_t j = 0; j < A; j++) {
                decode_uint_short(&p);
            }
            for (size_t j = 0; j < K; j++) {
                qstr arg_qstr = qstr_table[decode_uint_short(&p)];
                if (FRAME_LOCAL(code_state, A + j) != KO_OBJ_NULL) {
                    continue;
                }
                ko_map_elem_t *elem = nullptr;
                if (F & KO_SCOPE_FLAG_DEFKWARGS) {
                    ko_obj_t kw_defaults = self->extra_args[D];
                    elem = ko_map_lookup(ko_obj_dict_get_map(kw_defaults), KO_OBJ_NEW_QSTR(arg_qstr),
                                         KO_MAP_LOOKUP);
                }
                if (elem == nullptr) {
                    ko_raise_TypeError_varg(
                        KO_ERROR_TEXT("function missing required keyword argument '%q'"), arg_qstr);
                }
                FRAME_LOCAL(code_state, A + j) = elem->value;
            }
        }
    } else {
        if (K > 0) {
            ko_raise_TypeError(KO_ERROR_TEXT("function missing keyword-only argument"));
        }
        if (F & KO_SCOPE_FLAG_VARKEYWORDS) {
            FRAME_LOCAL(code_state, kwdict_local) = ko_obj_new_dict(0);
        }
    }

    // Captured parameters become cells holding the passed value.
    ip = code_info + n_info;
    for (size_t i = 0; i < n_cell; i++) {
        size_t local = *ip++;
        FRAME_LOCAL(code_state, local) = ko_obj_new_cell(FRAME_LOCAL(code_state, local));
    }
    code_state->ip = ip;
}

void ko_setup_code_state(ko_code_state_t *code_state, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const uint8_t *ip = code_state->fun_bc->bytecode;
    ko_bc_prelude_sig_t sig = ko_bc_prelude_sig_decode(&ip);
    setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);
}

// ---------------------------------------------------------------------------------------------
// Bytecode functions

qstr ko_obj_fun_get_name(ko_const_obj_t fun_in) {
    const ko_obj_fun_bc_t *fun = (const ko_obj_fun_bc_t *)fun_in;
    const uint8_t *ip = fun->bytecode;
    ko_bc_prelude_sig_decode(&ip);
    size_t n_info, n_cell;
    ko_bc_prelude_size_decode(&ip, &n_info, &n_cell);
    return fun->context->constants.qstr_table[ko_decode_uint_value(ip)];
}


// Runs a frame whose arguments are bound, with the function's module globals current, frees the
// frame and returns the result or raises the exception.
__attribute__((always_inline)) static inline ko_obj_t fun_bc_run(ko_obj_fun_bc_t *self,
                                                             ko_code_state_t *code_state) {
    code_state->old_globals = ko_globals_get();
    ko_globals_set(self->context->module.globals);
    ko_vm_return_kind_t vm_return_kind = ko_execute_bytecode(code_state, KO_OBJ_NULL);
    ko_globals_set(code_state->old_globals);

    ko_obj_t result;
    if (vm_return_kind == KO_VM_RETURN_NORMAL) {
        result = *code_state->sp;
    } else {
        ko_assert(vm_return_kind == KO_VM_RETURN_EXCEPTION);
        result = code_state->state[0];
    }
    // Frames are freed last-in-first-out: everything the call put above this one is gone.
    ko_assert((uint8_t *)code_state <= KO_STATE_THREAD(pystack_cur));
    KO_STATE_THREAD(pystack_cur) = (uint8_t *)code_state;
    if (vm_return_kind != KO_VM_RETURN_NORMAL) {
        nlr_raise(result);
    }
    return result;
}

// Allocates and binds the frame of any call the common form below does not take. Kept apart so
// that the signature record does not enlarge the frame of every call on the machine stack.
__attribute__((noinline)) ko_code_state_t *
ko_fun_bc_frame_general(ko_obj_fun_bc_t *self, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    const uint8_t *ip = self->bytecode;
    unsigned z = ip[0], y = ip[1], sizes = ip[2];
    // A two-byte signature without flags or keyword-only parameters (up to 64 state words, 3
    // handlers, 7 positional parameters and 1 default: larger functions than the common call
    // takes), called with positional arguments only, all of them or all but the defaulted
    // last, and a one-byte size field without cells: bound here directly, as below.
    if ((z & 0x80) && (y & 0xc8) == 0 && n_kw == 0 && (sizes & 0x81) == 0) {
        size_t n_pos = (z & 3) | ((y >> 2) & 1) << 2;
        if (n_args <= n_pos && n_args + (y & 1) >= n_pos) {
            size_t n_state = (((z >> 3) & 0xf) | ((y >> 4) & 3) << 4) + 1;
            size_t n_exc = ((z >> 2) & 1) | ((y >> 1) & 1) << 1;
            ko_code_state_t *code_state = (ko_code_state_t *)ko_pystack_alloc(
                sizeof(ko_code_state_t) + n_state * sizeof(ko_obj_t) + n_exc * sizeof(ko_exc_stack_t));
            code_state->fun_bc = self;
            code_state->ip = ip + 3 + (sizes >> 1);
            code_state->sp = &code_state->state[0] - 1;
            code_state->n_state = (uint16_t)n_state;
            code_state->exc_sp_idx = 0;
            // Local i is state[n_state - 1 - i]; a missing last parameter takes its default.
            ko_obj_t *local = &code_state->state[n_state];
            for (size_t i = 0; i < n_args; i++) {
                *--local = args[i];
            }
            if (n_args < n_pos) {
                *--local = self->extra_args[0];
            }
            while (local > code_state->state) {
                *--local = KO_OBJ_NULL;
            }
            return code_state;
        }
    }

    // The signature is decoded once, for the frame size and for the binding; one or two bytes
    // (the fields of the first byte and one more bit of each) are read in place.
    ko_bc_prelude_sig_t sig;
    if (!(z & 0x80) || !(y & 0x80)) {
        unsigned y2 = (z & 0x80) ? y : 0;
        sig.n_state = (((z >> 3) & 0xf) | ((y2 >> 4) & 3) << 4) + 1;
        sig.n_exc_stack = ((z >> 2) & 1) | ((y2 >> 1) & 1) << 1;
        sig.scope_flags = (y2 >> 6) & 1;
        sig.n_pos_args = (z & 3) | ((y2 >> 2) & 1) << 2;
        sig.n_kwonly_args = (y2 >> 3) & 1;
        sig.n_def_pos_args = y2 & 1;
        ip += (z & 0x80) ? 2 : 1;
    } else {
        sig = ko_bc_prelude_sig_decode(&ip);
    }
    size_t state_size = sig.n_state * sizeof(ko_obj_t) + sig.n_exc_stack * sizeof(ko_exc_stack_t);
    ko_code_state_t *code_state =
        (ko_code_state_t *)ko_pystack_alloc(sizeof(ko_code_state_t) + state_size);
    code_state->fun_bc = self;
    code_state->n_state = (uint16_t)sig.n_state;
    setup_code_state_sig(code_state, sig, ip, n_args, n_kw, args);
    return code_state;
}

static ko_obj_t fun_bc_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_stack_check_inline();
    ko_obj_fun_bc_t *self = (ko_obj_fun_bc_t *)KO_OBJ_TO_PTR(self_in);
    return fun_bc_run(self, ko_fun_bc_frame_new(self, n_args, n_kw, args));
}

// Function objects have no print slot: they print as <function>.
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_bc, KO_QSTR_function, KO_TYPE_FLAG_BINDS_SELF, call, fun_bc_call);

// A call with one positional argument from native code that makes many of them (a sort's
// key function, min and max keys): a bytecode function is called without the generic
// dispatch through its type; anything else goes through ko_call_function_n_kw.
ko_obj_t ko_call_function_1_hot(ko_obj_t fun, ko_obj_t arg) {
    if (ko_obj_is_exact_type(fun, &ko_type_fun_bc)) {
        return fun_bc_call(fun, 1, 0, &arg);
    }
    return ko_call_function_n_kw(fun, 1, 0, &arg);
}

ko_obj_t ko_obj_new_fun_bc(const ko_obj_t *def_args, const uint8_t *code,
                           const ko_module_context_t *context, ko_raw_code_t *const *child_table) {
    size_t n_def_args = 0;
    size_t n_extra_args = 0;
    ko_obj_t def_pos = KO_OBJ_NULL, def_kw = KO_OBJ_NULL;
    if (def_args != nullptr) {
        def_pos = def_args[0];
        def_kw = def_args[1];
        if (def_pos != KO_OBJ_NULL) {
            size_t n;
            ko_obj_t *items;
            ko_obj_tuple_get(def_pos, &n, &items);
            n_def_args = n;
            n_extra_args = n;
        }
        if (def_kw != KO_OBJ_NULL) {
            n_extra_args += 1;
        }
    }
    ko_obj_fun_bc_t *o =
        ko_obj_malloc_var(ko_obj_fun_bc_t, extra_args, ko_obj_t, n_extra_args, &ko_type_fun_bc);
    o->context = context;
    o->child_table = child_table;
    o->bytecode = code;
    if (def_pos != KO_OBJ_NULL) {
        size_t n;
        ko_obj_t *items;
        ko_obj_tuple_get(def_pos, &n, &items);
        memcpy(o->extra_args, items, n * sizeof(ko_obj_t));
    }
    if (def_kw != KO_OBJ_NULL) {
        o->extra_args[n_def_args] = def_kw;
    }
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_make_function_from_proto_fun(const ko_raw_code_t *rc, const ko_module_context_t *context,
                                         const ko_obj_t *def_args) {
    ko_assert(rc->kind == KO_CODE_BYTECODE);
    ko_obj_t fun = ko_obj_new_fun_bc(def_args, rc->fun_data, context, rc->children);
    if (rc->is_generator) {
        ((ko_obj_base_t *)KO_OBJ_TO_PTR(fun))->type = &ko_type_gen_wrap;
    }
    return fun;
}

ko_obj_t ko_make_closure_from_proto_fun(const ko_raw_code_t *rc, const ko_module_context_t *context,
                                        ko_uint_t n_closed_over, const ko_obj_t *args) {
    ko_obj_t ffun;
    if (n_closed_over & 0x100) {
        ffun = ko_make_function_from_proto_fun(rc, context, args);
        args += 2;
    } else {
        ffun = ko_make_function_from_proto_fun(rc, context, nullptr);
    }
    return ko_obj_new_closure(ffun, n_closed_over & 0xff, args);
}

// ---------------------------------------------------------------------------------------------
// Closures

static ko_obj_t closure_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_closure_t *self = (ko_obj_closure_t *)KO_OBJ_TO_PTR(self_in);
    size_t n_total = self->n_closed + n_args + 2 * n_kw;
    // Small argument lists live on the machine stack; larger ones on the heap.
    ko_obj_t stack_args[5];
    ko_obj_t *array = n_total <= 5 ? stack_args : m_new(ko_obj_t, n_total);
    memcpy(array, self->closed, self->n_closed * sizeof(ko_obj_t));
    if (n_args + n_kw > 0) { // a call without arguments may pass no array at all
        memcpy(array + self->n_closed, args, (n_args + 2 * n_kw) * sizeof(ko_obj_t));
    }
    ko_obj_t res = ko_call_function_n_kw(self->fun, self->n_closed + n_args, n_kw, array);
    if (array != stack_args) {
        m_del(ko_obj_t, array, n_total);
    }
    return res;
}


KO_DEFINE_CONST_OBJ_TYPE(ko_type_closure, KO_QSTR_closure, KO_TYPE_FLAG_BINDS_SELF, call,
                         closure_call);

ko_obj_t ko_obj_new_closure(ko_obj_t fun, size_t n_closed, const ko_obj_t *closed) {
    ko_obj_closure_t *o = ko_obj_malloc_var(ko_obj_closure_t, closed, ko_obj_t, n_closed, &ko_type_closure);
    o->fun = fun;
    o->n_closed = n_closed;
    memcpy(o->closed, closed, n_closed * sizeof(ko_obj_t));
    return KO_OBJ_FROM_PTR(o);
}

// ---------------------------------------------------------------------------------------------
// Cells

KO_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(ko_type_cell, KO_QSTR_, KO_TYPE_FLAG_NONE);

ko_obj_t ko_obj_new_cell(ko_obj_t obj) {
    ko_obj_cell_t *o = ko_obj_malloc(ko_obj_cell_t, &ko_type_cell);
    o->obj = obj;
    return KO_OBJ_FROM_PTR(o);
}

ko_obj_t ko_obj_cell_get(ko_obj_t self_in) { return ((ko_obj_cell_t *)KO_OBJ_TO_PTR(self_in))->obj; }

void ko_obj_cell_set(ko_obj_t self_in, ko_obj_t obj) {
    ((ko_obj_cell_t *)KO_OBJ_TO_PTR(self_in))->obj = obj;
}

// ---------------------------------------------------------------------------------------------
// Bound methods

static ko_obj_t bound_meth_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    ko_obj_bound_meth_t *self = (ko_obj_bound_meth_t *)KO_OBJ_TO_PTR(self_in);
    return ko_call_method_self_n_kw(self->meth, self->self, n_args, n_kw, args);
}

static ko_obj_t bound_meth_unary_op(ko_unary_op_t op, ko_obj_t self_in) {
    ko_obj_bound_meth_t *self = (ko_obj_bound_meth_t *)KO_OBJ_TO_PTR(self_in);
    if (op == KO_UNARY_OP_HASH) {
        return KO_OBJ_NEW_SMALL_INT((ko_uint_t)self->meth ^ (ko_uint_t)self->self);
    }
    return KO_OBJ_NULL;
}

static ko_obj_t bound_meth_binary_op(ko_binary_op_t op, ko_obj_t lhs_in, ko_obj_t rhs_in) {
    if (op != KO_BINARY_OP_EQUAL || !ko_obj_is_exact_type(rhs_in, &ko_type_bound_meth)) {
        return KO_OBJ_NULL;
    }
    ko_obj_bound_meth_t *lhs = (ko_obj_bound_meth_t *)KO_OBJ_TO_PTR(lhs_in);
    ko_obj_bound_meth_t *rhs = (ko_obj_bound_meth_t *)KO_OBJ_TO_PTR(rhs_in);
    return ko_obj_new_bool(lhs->meth == rhs->meth && lhs->self == rhs->self);
}


KO_DEFINE_CONST_OBJ_TYPE(ko_type_bound_meth, KO_QSTR_bound_method, KO_TYPE_FLAG_NONE, call,
                         bound_meth_call, unary_op, bound_meth_unary_op, binary_op,
                         bound_meth_binary_op);

ko_obj_t ko_obj_new_bound_meth(ko_obj_t meth, ko_obj_t self) {
    ko_obj_bound_meth_t *o = ko_obj_malloc(ko_obj_bound_meth_t, &ko_type_bound_meth);
    o->meth = meth;
    o->self = self;
    return KO_OBJ_FROM_PTR(o);
}
