// Classes defined in Python and their instances (py/objtype.cpp).
#pragma once

#include "py/obj.h"

ko_obj_t ko_obj_new_type(qstr name, ko_obj_t bases_tuple, ko_obj_t locals_dict);
ko_obj_t ko_obj_instance_make_new(const ko_obj_type_t *self, size_t n_args, size_t n_kw, const ko_obj_t *args);
void ko_obj_instance_attr(ko_obj_t self_in, qstr attr, ko_obj_t *dest);
ko_obj_t ko_obj_instance_call(ko_obj_t self_in, size_t n_args, size_t n_kw, const ko_obj_t *args);
bool ko_obj_instance_is_callable(ko_obj_t self_in);
// NotImplementedError when a native method runs before the native part of an instance exists.
void ko_obj_assert_native_inited(ko_obj_t native_object);
// A fresh instance of the Python class cls. With arguments, a native base's part is made from them
// now; without, it is left to super().__init__ or to the end of __init__.
ko_obj_t ko_obj_new_instance_of(const ko_obj_type_t *cls, size_t n_args, const ko_obj_t *args);
