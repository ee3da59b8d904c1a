// Interned strings (qstrs): each distinct name is stored once and referred to by a small id.
//
// Ids 0 to 186 are a fixed list shared with compiled files; ids 187 to 500 are the other built-in
// names sorted by byte value (both pools are constant data generated from py/qstrdefs.txt); ids
// from KO_QSTRnumber_of (501) up are made at run time in pools on the collected heap, and are all
// dropped at once by qstr_reset at the end of a run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/koconfig.h"
#include "genhdr/qstrdefs.generated.h"

typedef size_t qstr;

// Ids below this are the fixed pool that precompiled files may name by number.
#define KO_QSTRnumber_of_static (187)
typedef uint16_t qstr_short_t;
typedef uint8_t qstr_len_t; // a qstr is at most 255 bytes long

// A pool of interned strings. Entry i is qstr id total_prev_len + i. Pools chain to older pools
// through prev; the newest pool is KO_STATE_VM(last_pool).
struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : (8 * sizeof(size_t) - 1);
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    qstr_len_t *lengths;
    const char *qstrs[];
};

#define QSTR_TOTAL() (KO_STATE_VM(last_pool)->total_prev_len + KO_STATE_VM(last_pool)->len)

void qstr_init(void);
void qstr_reset(void);

size_t qstr_compute_hash(const uint8_t *data, size_t len);

qstr qstr_find_strn(const char *str, size_t str_len); // KO_QSTRnull if not interned
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

size_t qstr_hash(qstr q);
const char *qstr_str(qstr q);
size_t qstr_len(qstr q);
const uint8_t *qstr_data(qstr q, size_t *len);

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes, size_t *n_total_bytes);
