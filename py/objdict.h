// Dicts and their views. A dict object is its type pointer followed by a ko_map_t held inline
// (py/obj.h); iteration walks the map's table in slot order, re-reading the table at every step
// so that changing a dict while iterating over it never faults. A view is a small heap object
// naming a dict and what to show of it; the dict iterator lives in the caller's buffer.
#pragma once

#include "py/obj.h"

enum ko_dict_view_kind_t : int {
    KO_DICT_VIEW_ITEMS = 0,
    KO_DICT_VIEW_KEYS = 1,
    KO_DICT_VIEW_VALUES = 2,
};

struct ko_obj_dict_view_t {
    ko_obj_base_t base;
    ko_obj_t dict;
    ko_dict_view_kind_t kind;
};

struct ko_obj_dict_view_it_t {
    ko_obj_base_t base;
    ko_dict_view_kind_t kind;
    ko_obj_t dict;
    size_t cur; // next slot to examine
};

extern const ko_obj_type_t ko_type_dict_view;
extern const ko_obj_type_t ko_type_dict_view_it;

ko_obj_t ko_obj_dict_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                              const ko_obj_t *args);
ko_obj_t ko_obj_dict_copy(ko_obj_t self_in);
// Raises TypeError (no message) when the dict's table is fixed (a constant dict in flash).
void ko_ensure_not_fixed(const ko_obj_dict_t *dict);
// The next filled slot from *cur on, or null at the end; *cur moves past the slot returned.
ko_map_elem_t *ko_dict_iter_next(ko_obj_dict_t *dict, size_t *cur);
