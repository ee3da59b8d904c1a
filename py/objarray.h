// The buffer types array.array, bytearray and memoryview: one record, one set of slots.
//
// ko_obj_array_t is four words:
//
//   base      type pointer: ko_type_array, ko_type_bytearray or ko_type_memoryview
//   typecode  8 bits: the item code (py/binary.h); a bytearray has BYTEARRAY_TYPECODE. For a
//             memoryview bit 7 (KO_OBJ_ARRAY_TYPECODE_FLAG_RW) marks it writable.
//   free      24 bits: for array and bytearray the spare item slots allocated after `len`; for a
//             memoryview the offset, in items, of its first item within `items`
//   len       number of items
//   items     the packed items. Arrays and bytearrays own it: heap memory the collector does not
//             scan (it never holds references). A memoryview points into storage another object
//             owns (and keeps that object's block alive through this pointer).
//
// Appends grow the storage by 8 items, extends and slice stores by exactly what they need;
// growth goes through the heap's reallocation, which extends the block in place when the
// blocks after it are free.
#pragma once

#include "py/obj.h"

#define KO_OBJ_ARRAY_TYPECODE_FLAG_RW (0x80)
#define TYPECODE_MASK                 (0x7f)

struct ko_obj_array_t {
    ko_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
};

// A new array (bytearray when typecode is BYTEARRAY_TYPECODE) of n items, contents zero.
ko_obj_array_t *array_new(char typecode, size_t n);
ko_obj_t ko_obj_new_bytearray(size_t n, const void *items);
// Wraps n bytes of heap memory that the bytearray then owns, without copying.
ko_obj_t ko_obj_new_bytearray_by_ref(size_t n, void *items);
// A read-only view of nitems items at items.
ko_obj_t ko_obj_new_memoryview(char typecode, size_t nitems, void *items);

// array.append and array.extend, for native callers.
ko_obj_t ko_obj_array_append(ko_obj_t self_in, ko_obj_t arg);
ko_obj_t ko_obj_array_extend(ko_obj_t self_in, ko_obj_t arg_in);
