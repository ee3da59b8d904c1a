// The list object: a growable array of values, tuned for a heap of a few kilobytes.
//
// The record is four words: the type, the slots allocated (`alloc`), the slots in use (`len`) and
// a pointer to a separate heap array of `alloc` values. Invariant: slots len .. alloc-1 hold null,
// so the collector never keeps a dropped item alive through a list. A new list of n items takes
// max(n, LIST_MIN_ALLOC) slots; append doubles a full array, pop halves an array that has become
// less than half used (never below LIST_MIN_ALLOC), and every other operation sizes exactly.
#pragma once

#include "py/obj.h"

#define LIST_MIN_ALLOC (4)

struct ko_obj_list_t {
    ko_obj_base_t base;
    size_t alloc;
    size_t len;
    ko_obj_t *items;
};
static_assert(sizeof(ko_obj_list_t) == 4 * sizeof(ko_obj_t), "sys.argv keeps a list in 4 words");

extern const ko_obj_type_t ko_type_list;
// The method list.append, which the interpreter's call of a method recognises.
extern const ko_obj_fun_builtin_fixed_t ko_list_append_obj;
// The append of list.append when self_in is an exact list with a free slot: stores arg and
// returns true; otherwise returns false and changes nothing (the method then grows the list,
// or refuses an object that is not a list).
static inline __attribute__((always_inline)) bool ko_obj_list_append_if_room(ko_obj_t self_in,
                                                                             ko_obj_t arg) {
    if (ko_obj_is_obj(self_in)) {
        ko_obj_list_t *self = (ko_obj_list_t *)KO_OBJ_TO_PTR(self_in);
        size_t len = self->len;
        if (self->base.type == &ko_type_list && len < self->alloc) {
            self->items[len] = arg;
            self->len = len + 1;
            return true;
        }
    }
    return false;
}

// list(...) as the type's constructor; sorted() builds its list through it.
ko_obj_t ko_obj_list_make_new(const ko_obj_type_t *type, size_t n_args, size_t n_kw,
                              const ko_obj_t *args);
// The in-place sort: args[0] is the list, kwargs may hold `key` and `reverse` (both optional).
ko_obj_t ko_obj_list_sort(size_t n_args, const ko_obj_t *args, ko_map_t *kwargs);
