// The polymorphic iterator: each instance carries its own next function (string, list, tuple,
// set iterators, directory listings), so one type record serves them all. The finaliser variant
// also carries the function its __del__ calls.
#include "py/obj.h"

static ko_obj_t polymorph_it_iternext(ko_obj_t self_in) {
    ko_obj_polymorph_iter_t *self = (ko_obj_polymorph_iter_t *)KO_OBJ_TO_PTR(self_in);
    return self->iternext(self_in);
}

KO_DEFINE_CONST_OBJ_TYPE(ko_type_polymorph_iter, KO_QSTR_iterator, KO_TYPE_FLAG_ITER_IS_ITERNEXT,
                         iter, polymorph_it_iternext);

static ko_obj_t polymorph_it_del(ko_obj_t self_in) {
    ko_obj_polymorph_iter_with_finaliser_t *self =
        (ko_obj_polymorph_iter_with_finaliser_t *)KO_OBJ_TO_PTR(self_in);
    return self->finaliser(self_in);
}
static KO_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const ko_rom_map_elem_t polymorph_it_locals_table[] = {
    {KO_ROM_QSTR(KO_QSTR___del__), KO_ROM_PTR(&polymorph_it_del_obj)},
};
static KO_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_table);

KO_DEFINE_CONST_OBJ_TYPE(ko_type_polymorph_iter_with_finaliser, KO_QSTR_iterator,
                         KO_TYPE_FLAG_ITER_IS_ITERNEXT, iter, polymorph_it_iternext, locals_dict,
                         &polymorph_it_locals_dict);
