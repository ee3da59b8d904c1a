// bool: the immediate words False and True. Arithmetic treats them as the small ints 0 and 1.
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

// Gives the two bool constants printing, construction and operators. Operators work by delegation:
// bool_as_int turns the operand into a small int and the generic operator code is called again.
static void bool_print(const ko_print_t *print, ko_obj_t self, ko_print_kind_t kind) {
    (void)kind;
    ko_print_str(print, self == ko_const_true ? "True" : "False");
}

static ko_obj_t bool_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                              const ko_obj_t *args) {
    (void)type;
    ko_arg_check_num(n_args, n_kw, 0, 1, false);
    // With no argument the result is False; otherwise the argument's own truth value decides.
    return n_args == 0 ? ko_const_false : ko_obj_new_bool(ko_obj_is_true(args[0]));
}

static inline ko_obj_t bool_as_int(ko_obj_t o) {
    // The comparison yields 1 for True and 0 for any other word.
    return KO_OBJ_NEW_SMALL_INT(o == ko_const_true);
}

static ko_obj_t bool_unary_op(ko_unary_op_t op, ko_obj_t self) {
    if (op == KO_UNARY_OP_LEN) {
        return KO_OBJ_NULL; // so len(True) fails like any object without a length
    }
    // For example, -True is evaluated as -1.
    return ko_unary_op(op, bool_as_int(self));
}

static ko_obj_t bool_binary_op(ko_binary_op_t op, ko_obj_t lhs, ko_obj_t rhs) {
    // Only the left operand is converted: True + 2 becomes 1 + 2.
    return ko_binary_op(op, bool_as_int(lhs), rhs);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_bool, KO_QSTR_bool,
                         KO_TYPE_FLAG_EQ_CHECKS_OTHER_TYPE | KO_TYPE_FLAG_PRINT_JSON, make_new,
                         bool_make_new, print, bool_print, unary_op, bool_unary_op, binary_op,
                         bool_binary_op);
