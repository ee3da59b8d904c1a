// NoneType: the type of the immediate word None.
#include "py/obj.h"
#include "py/print.h"

static void none_print(const ko_print_t *print, ko_obj_t self, ko_print_kind_t kind) {
    (void)self;
    (void)kind;
    ko_print_str(print, "None");
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_NoneType, KO_QSTR_NoneType, KO_TYPE_FLAG_PRINT_JSON, print,
                         none_print);
