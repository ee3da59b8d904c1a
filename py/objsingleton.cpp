// Singleton objects that are only a name: Ellipsis.
#include "py/obj.h"
#include "py/print.h"

// Prints an object as its stored name alone; the one constant defined with this type, which has no
// other slot, therefore shows as Ellipsis.
static void singleton_print(const ko_print_t *print, ko_obj_t self_in, ko_print_kind_t kind) {
    (void)kind;
    const ko_obj_singleton_t *self = (const ko_obj_singleton_t *)KO_OBJ_TO_PTR(self_in);
    ko_printf(print, "%q", self->name);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_singleton, KO_QSTR_, KO_TYPE_FLAG_NONE, print, singleton_print);

const ko_obj_singleton_t ko_const_ellipsis_obj = {{&ko_type_singleton}, KO_QSTR_Ellipsis};
