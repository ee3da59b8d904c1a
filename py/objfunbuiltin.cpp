// Built-in function objects: natively implemented functions of fixed arity (0 to 3 arguments)
// and of variable arity with an optional keyword map. Each kind checks the call's counts against
// its signature before calling the native function.
#include "py/runtime.h"

static ko_obj_t fun_builtin_0_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    (void)args;
    auto *self = (const ko_obj_fun_builtin_fixed_t *)KO_OBJ_TO_PTR(self_in);
    if (n_args != 0 || n_kw != 0) { // the check raises; the right counts pass it at once
        ko_arg_check_num_sig(n_args, n_kw, KO_OBJ_FUN_MAKE_SIG(0, 0, false));
    }
    return self->fun._0();
}

static ko_obj_t fun_builtin_1_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    auto *self = (const ko_obj_fun_builtin_fixed_t *)KO_OBJ_TO_PTR(self_in);
    if (n_args != 1 || n_kw != 0) { // the check raises; the right counts pass it at once
        ko_arg_check_num_sig(n_args, n_kw, KO_OBJ_FUN_MAKE_SIG(1, 1, false));
    }
    return self->fun._1(args[0]);
}

static ko_obj_t fun_builtin_2_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    auto *self = (const ko_obj_fun_builtin_fixed_t *)KO_OBJ_TO_PTR(self_in);
    if (n_args != 2 || n_kw != 0) { // the check raises; the right counts pass it at once
        ko_arg_check_num_sig(n_args, n_kw, KO_OBJ_FUN_MAKE_SIG(2, 2, false));
    }
    return self->fun._2(args[0], args[1]);
}

static ko_obj_t fun_builtin_3_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    auto *self = (const ko_obj_fun_builtin_fixed_t *)KO_OBJ_TO_PTR(self_in);
    if (n_args != 3 || n_kw != 0) { // the check raises; the right counts pass it at once
        ko_arg_check_num_sig(n_args, n_kw, KO_OBJ_FUN_MAKE_SIG(3, 3, false));
    }
    return self->fun._3(args[0], args[1], args[2]);
}

static ko_obj_t fun_builtin_var_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args) {
    auto *self = (const ko_obj_fun_builtin_var_t *)KO_OBJ_TO_PTR(self_in);
    ko_arg_check_num_sig(n_args, n_kw, self->sig);
    if (self->sig & 1) {
        // The key/value pairs after the positional values become a borrowed, fixed map.
        ko_map_t kw_args;
        ko_map_init_fixed_table(&kw_args, n_kw, args + n_args);
        return self->fun.kw(n_args, args, &kw_args);
    }
    return self->fun.var(n_args, args);
}

#define KO_FUN_BUILTIN_FLAGS (KO_TYPE_FLAG_BINDS_SELF | KO_TYPE_FLAG_BUILTIN_FUN)

KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_0, KO_QSTR_function, KO_FUN_BUILTIN_FLAGS, call,
                         fun_builtin_0_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_1, KO_QSTR_function, KO_FUN_BUILTIN_FLAGS, call,
                         fun_builtin_1_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_2, KO_QSTR_function, KO_FUN_BUILTIN_FLAGS, call,
                         fun_builtin_2_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_3, KO_QSTR_function, KO_FUN_BUILTIN_FLAGS, call,
                         fun_builtin_3_call);
KO_DEFINE_CONST_OBJ_TYPE(ko_type_fun_builtin_var, KO_QSTR_function, KO_FUN_BUILTIN_FLAGS, call,
                         fun_builtin_var_call);
