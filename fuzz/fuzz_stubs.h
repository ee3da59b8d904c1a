// Weak stand-ins for parts of the runtime that the clang build keeps referenced (the runtime's
// import, class and generator paths) but that lexing and parsing never reach. A real definition
// in the core library wins over each of these.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "py/obj.h"
#include "py/runtime.h"

#define FUZZ_WEAK __attribute__((weak))

[[noreturn]] inline void fuzz_unreachable(const char *what) {
    fprintf(stderr, "fuzz stand-in called: %s\n", what);
    abort();
}
#define FUZZ_STUB(sig)                                                                             \
    FUZZ_WEAK sig {                                                                                \
        fuzz_unreachable(#sig);                                                                    \
    }

FUZZ_STUB(ko_obj_t ko_const_generator_exit(void))
FUZZ_STUB(void ko_load_super_method(qstr, ko_obj_t *))
FUZZ_STUB(ko_obj_dict_t *ko_obj_module_get_globals(ko_obj_t))
FUZZ_STUB(ko_obj_t ko_builtin___import___default(size_t, const ko_obj_t *))

inline ko_obj_t fuzz_build_class(size_t, const ko_obj_t *) {
    fuzz_unreachable("__build_class__");
}
extern const ko_obj_fun_builtin_var_t ko_builtin___build_class___obj FUZZ_WEAK = {
    {&ko_type_fun_builtin_var},
    KO_OBJ_FUN_MAKE_SIG(0, KO_OBJ_FUN_ARGS_MAX, false),
    {.var = fuzz_build_class}};
extern const ko_obj_dict_t ko_module_builtins_globals FUZZ_WEAK = {{&ko_type_dict},
                                                                   {1, 1, 1, 0, 0, nullptr}};
