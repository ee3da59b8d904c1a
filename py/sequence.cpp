// Helpers shared by every sequence type (lists, tuples, strings, bytes, arrays): slice bounds,
// slice extraction, repetition, lexicographic comparison, and the index and count searches.
#include <cstring>

#include "py/gc.h"
#include "py/runtime.h"

bool ko_seq_get_fast_slice_indexes(ko_uint_t len, ko_obj_t slice, ko_bound_slice_t *indexes) {
    ko_obj_slice_indices(slice, len, indexes);
    if (indexes->step < 0) {
        // stop now marks the last item taken rather than the one after it
        indexes->stop += 1;
        if (indexes->start < indexes->stop) {
            indexes->stop = indexes->start + 1;
        }
    } else if (indexes->stop < indexes->start) {
        // an empty range, and the insertion point of a slice assignment
        indexes->stop = indexes->start;
    }
    return indexes->step == 1;
}

ko_obj_t ko_seq_extract_slice(const ko_obj_t *seq, const ko_bound_slice_t *indexes) {
    ko_obj_t res = ko_obj_new_list(0, nullptr);
    // 64-bit index: one step past either end must not wrap around
    long long step = indexes->step;
    if (step < 0) {
        for (long long i = indexes->start; i >= indexes->stop; i += step) {
            ko_obj_list_append(res, seq[i]);
        }
    } else {
        for (long long i = indexes->start; i < indexes->stop; i += step) {
            ko_obj_list_append(res, seq[i]);
        }
    }
    return res;
}

size_t ko_seq_multiply_len(size_t len, size_t times) {
    ko_int_t res; // a length must stay a signed machine word
    if (__builtin_mul_overflow(len, times, &res)) {
        ko_raise_msg(&ko_type_OverflowError, KO_ERROR_TEXT("small int overflow"));
    }
    return res;
}

void ko_seq_multiply(const void *items, size_t item_sz, size_t len, size_t times, void *dest) {
    size_t block = item_sz * len;
    uint8_t *d = (uint8_t *)dest;
    for (size_t i = 0; i < times; i++) {
        memcpy(d, items, block);
        d += block;
    }
    // The copies leave pointers into and just past dest below this frame; past the end is the
    // start of whatever block follows, perhaps garbage that the next collection must free.
    gc_scrub_below_caller();
}

// Both comparisons reduce LESS and LESS_EQUAL to MORE and MORE_EQUAL with the operands exchanged;
// after an equal common part the longer sequence is the greater.
template <typename T>
static void seq_cmp_as_more(ko_binary_op_t *op, const T **items1, size_t *len1, const T **items2,
                            size_t *len2) {
    if (*op == KO_BINARY_OP_LESS || *op == KO_BINARY_OP_LESS_EQUAL) {
        const T *t = *items1;
        *items1 = *items2;
        *items2 = t;
        size_t l = *len1;
        *len1 = *len2;
        *len2 = l;
        *op = *op == KO_BINARY_OP_LESS ? KO_BINARY_OP_MORE : KO_BINARY_OP_MORE_EQUAL;
    }
}

static bool seq_cmp_lengths(ko_binary_op_t op, size_t len1, size_t len2) {
    if (len1 == len2) {
        return op != KO_BINARY_OP_MORE;
    }
    return len1 > len2;
}

bool ko_seq_cmp_bytes(ko_binary_op_t op, const uint8_t *data1, size_t len1, const uint8_t *data2,
                      size_t len2) {
    if (op == KO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    seq_cmp_as_more(&op, &data1, &len1, &data2, &len2);
    size_t min_len = len1 < len2 ? len1 : len2;
    int res = min_len == 0 ? 0 : memcmp(data1, data2, min_len);
    if (op == KO_BINARY_OP_EQUAL) {
        return res == 0;
    }
    if (res != 0) {
        return res > 0;
    }
    return seq_cmp_lengths(op, len1, len2);
}

bool ko_seq_cmp_objs(ko_binary_op_t op, const ko_obj_t *items1, size_t len1, const ko_obj_t *items2,
                     size_t len2) {
    // Containers that hold themselves compare by recursion: stop it before the stack runs out.
    ko_cstack_check();
    if (op == KO_BINARY_OP_EQUAL && len1 != len2) {
        return false;
    }
    seq_cmp_as_more(&op, &items1, &len1, &items2, &len2);
    size_t min_len = len1 < len2 ? len1 : len2;
    for (size_t i = 0; i < min_len; i++) {
        ko_obj_t x = items1[i], y = items2[i];
        if (ko_obj_is_small_int(x) && ko_obj_is_small_int(y)) {
            // Two small ints are equal only as the same word, and their words order as their
            // values do: no operation needs to be asked.
            if (x == y) {
                continue;
            }
            return op != KO_BINARY_OP_EQUAL && (ko_int_t)x > (ko_int_t)y;
        }
        if (!ko_obj_equal(x, y)) {
            if (op == KO_BINARY_OP_EQUAL) {
                return false;
            }
            return ko_binary_op(op, x, y) == ko_const_true;
        }
    }
    return seq_cmp_lengths(op, len1, len2);
}

// args: the sequence, the value, then optional start and stop normalised like slice bounds.
ko_obj_t ko_seq_index_obj(const ko_obj_t *items, size_t len, size_t n_args, const ko_obj_t *args) {
    size_t start = 0;
    size_t stop = len;
    if (n_args >= 3) {
        start = ko_get_index(ko_obj_get_type(args[0]), len, args[2], true);
        if (n_args >= 4) {
            stop = ko_get_index(ko_obj_get_type(args[0]), len, args[3], true);
        }
    }
    for (size_t i = start; i < stop; i++) {
        if (ko_obj_equal(items[i], args[1])) {
            return KO_OBJ_NEW_SMALL_INT(i);
        }
    }
    ko_raise_ValueError(KO_ERROR_TEXT("object not in sequence"));
}

ko_obj_t ko_seq_count_obj(const ko_obj_t *items, size_t len, ko_obj_t value) {
    size_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (ko_obj_equal(items[i], value)) {
            n++;
        }
    }
    return KO_OBJ_NEW_SMALL_INT(n);
}
