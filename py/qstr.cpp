// Interned strings: the two constant pools of built-in names, run-time pools and text chunks on
// the collected heap, lookup, interning and the name hash.
//
// Run-time texts are packed into chunks (one heap block per 128 bytes of names or so) that the
// collector does not scan. A chunk stays alive because its first text is referenced from a pool
// entry, and pools are reachable from KO_STATE_VM(last_pool), a root. The chunk being filled is
// tracked in qstr_last_chunk/alloc/used, which are deliberately not roots.
#include "py/qstr.h"

#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/runtime.h"
#include "py/state.h"

#include "genhdr/qstrpool.generated.h"

namespace {

// A pool with a fixed number of entries: the layout of qstr_pool_t for constant data.
template <size_t N> struct qstr_pool_fixed_t {
    const void *prev; // a qstr_pool_t, or the fixed form of one
    size_t total_prev_len : (8 * sizeof(size_t) - 1);
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_len_t *lengths;
    const char *qstrs[N];
};
static_assert(offsetof(qstr_pool_fixed_t<1>, alloc) == offsetof(qstr_pool_t, alloc));
static_assert(offsetof(qstr_pool_fixed_t<1>, lengths) == offsetof(qstr_pool_t, lengths));
static_assert(offsetof(qstr_pool_fixed_t<1>, qstrs) == offsetof(qstr_pool_t, qstrs));
static_assert(sizeof(qstr_len_t) == 1, "names are at most 255 bytes long");

} // namespace

// Ids 0..186: fixed order, referred to by number from compiled files.
extern const qstr_pool_fixed_t<ko_qstr_static_count> ko_qstr_const_pool_static_def;
const qstr_pool_fixed_t<ko_qstr_static_count> ko_qstr_const_pool_static_def = {
    nullptr,
    0,
    0,
    KORU_ALLOC_QSTR_ENTRIES_INIT,
    ko_qstr_static_count,
    ko_qstr_static_lengths,
    {KO_QSTR_STATIC_TEXTS},
};

// Ids 187..500: sorted by byte value, so lookups bisect.
extern const qstr_pool_fixed_t<ko_qstr_sorted_count> ko_qstr_const_pool_def;
const qstr_pool_fixed_t<ko_qstr_sorted_count> ko_qstr_const_pool_def = {
    &ko_qstr_const_pool_static_def, ko_qstr_static_count, 1,
    KORU_ALLOC_QSTR_ENTRIES_INIT,   ko_qstr_sorted_count, ko_qstr_sorted_lengths,
    {KO_QSTR_SORTED_TEXTS},
};
static inline const qstr_pool_t *const_pool(void) {
    return reinterpret_cast<const qstr_pool_t *>(&ko_qstr_const_pool_def);
}

static_assert(ko_qstr_static_count + ko_qstr_sorted_count == KO_QSTRnumber_of);
static_assert(KO_QSTRnumber_of == 501);

size_t qstr_compute_hash(const uint8_t *data, size_t len) {
    uint32_t hash = 5381;
    for (const uint8_t *top = data + len; data < top; data++) {
        hash = (hash * 33) ^ *data;
    }
    hash &= 0xffff;
    // 0 is reserved to mean "not computed" by users that store hashes.
    return hash == 0 ? 1 : hash;
}

// Hashes of run-time names, remembered by id (direct-mapped). The built-in names' hashes are
// tables in flash made with the pools. Ids restart at every run, so qstr_init clears this.
namespace {
constexpr size_t hash_cache_size = 16;
struct hash_cache_entry {
    qstr id; // 0: empty (no run-time name has id 0)
    size_t hash;
};
hash_cache_entry hash_cache[hash_cache_size];
unsigned runtime_filter[32]; // filter keys of the run-time names (see qstr_find_strn)
} // namespace

void qstr_init(void) {
    for (auto &e : hash_cache) {
        e.id = 0;
    }
    for (auto &w : runtime_filter) {
        w = 0;
    }
    KO_STATE_VM(last_pool) = const_pool();
    KO_STATE_VM(qstr_last_chunk) = nullptr;
    KO_STATE_VM(qstr_last_alloc) = 0;
    KO_STATE_VM(qstr_last_used) = 0;
}

void qstr_reset(void) {
    qstr_init();
}

// The pool holding id q; q must be below QSTR_TOTAL().
static const qstr_pool_t *find_pool(qstr q) {
    const qstr_pool_t *pool = KO_STATE_VM(last_pool);
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    ko_assert(q - pool->total_prev_len < pool->len && "*q < pool->len");
    return pool;
}

// Compares entry i of the static pool with the text str, by bytes, a prefix first.
static int static_compare(size_t i, const char *str, size_t str_len) {
    size_t len = ko_qstr_static_lengths[i];
    int c = memcmp(ko_qstr_const_pool_static_def.qstrs[i], str, len < str_len ? len : str_len);
    if (c != 0) {
        return c;
    }
    return len < str_len ? -1 : len > str_len ? 1 : 0;
}

// The static pool is searched through its text order: the first id (lowest, among equal texts)
// whose text equals str, or KO_QSTRnull.
static qstr find_static(const char *str, size_t str_len) {
    size_t lo = 0, hi = ko_qstr_static_count; // the answer lies in [lo, hi)
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (static_compare(ko_qstr_static_text_order[mid], str, str_len) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo < ko_qstr_static_count && static_compare(ko_qstr_static_text_order[lo], str, str_len) == 0) {
        return ko_qstr_static_text_order[lo];
    }
    return KO_QSTRnull;
}

// Most texts made at run time (numbers, joined and formatted strings) are no interned name.
// A name's filter key (its length and first and last bytes mixed into 13 bits) is marked in a
// table for the built-in names (generated, 8192 bits in flash, so that few other texts share a
// key with one of the 500 names) and, by its top 10 bits, in one for the run-time names (1024
// bits of RAM, cleared with them); a text whose key is in neither table is found at once to be
// no name.
static inline unsigned filter_key(const char *str, size_t len) {
    uint32_t first = (uint8_t)str[0], last = (uint8_t)str[len - 1];
    return (((uint32_t)len * 0x9e3779b1u) ^ (first * 0x85ebca6bu) ^ (last * 0xc2b2ae35u)) >> 19;
}

static inline unsigned runtime_key(unsigned key) {
    return key >> 3;
}

static inline bool filter_has(const unsigned *table, unsigned key) {
    return (table[key / 32] >> (key % 32)) & 1;
}

qstr qstr_find_strn(const char *str, size_t str_len) {
    if (str_len == 0) {
        return KO_QSTR_;
    }
    if (str_len > 255) {
        return KO_QSTRnull; // no interned string is that long
    }
    unsigned key = filter_key(str, str_len);
    bool maybe_const = filter_has(ko_qstr_const_filter, key);
    if (!maybe_const && !filter_has(runtime_filter, runtime_key(key))) {
        return KO_QSTRnull;
    }
    for (const qstr_pool_t *pool = KO_STATE_VM(last_pool); pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        if (pool == reinterpret_cast<const qstr_pool_t *>(&ko_qstr_const_pool_static_def)) {
            return find_static(str, str_len);
        }
        if (!maybe_const && pool->total_prev_len < KO_QSTRnumber_of) {
            return KO_QSTRnull; // only the constant pools are left
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            // Narrow to [lo, hi]; an entry that starts with str counts as not smaller than it.
            while (hi - lo > 1) {
                size_t mid = (lo + hi) / 2;
                if (strncmp(str, pool->qstrs[mid], str_len) <= 0) {
                    hi = mid;
                } else {
                    lo = mid;
                }
            }
        }
        // Candidates are the entries of the same length, found with a byte search of the
        // length table (which the C library does many bytes at a time).
        if (str_len > 255) {
            continue;
        }
        const qstr_len_t *lengths = pool->lengths;
        const qstr_len_t *end = lengths + hi + 1;
        for (const qstr_len_t *l = lengths + lo; l < end; ++l) {
            l = (const qstr_len_t *)memchr(l, (int)str_len, (size_t)(end - l));
            if (l == nullptr) {
                break;
            }
            size_t i = (size_t)(l - lengths);
            if (memcmp(pool->qstrs[i], str, str_len) == 0) {
                return pool->total_prev_len + i;
            }
        }
    }
    return KO_QSTRnull;
}

// Copies the text and its NUL into the current chunk, starting a new chunk when needed.
static const char *store_text(const char *str, size_t len) {
    size_t n = len + 1;
    char *chunk = KO_STATE_VM(qstr_last_chunk);
    if (chunk != nullptr && KO_STATE_VM(qstr_last_used) + n > KO_STATE_VM(qstr_last_alloc)) {
        size_t grown = KO_STATE_VM(qstr_last_alloc) + n;
        if (m_renew_maybe(char, chunk, KO_STATE_VM(qstr_last_alloc), grown, false) != nullptr) {
            KO_STATE_VM(qstr_last_alloc) = grown;
        } else {
            // Give the unused tail back and start a fresh chunk.
            (void)m_renew_maybe(char, chunk, KO_STATE_VM(qstr_last_alloc),
                                KO_STATE_VM(qstr_last_used), false);
            KO_STATE_VM(qstr_last_chunk) = chunk = nullptr;
        }
    }
    if (chunk == nullptr) {
        size_t size = n < KORU_ALLOC_QSTR_CHUNK_INIT ? KORU_ALLOC_QSTR_CHUNK_INIT : n;
        chunk = (char *)m_malloc_maybe_without_collect(size);
        if (chunk == nullptr) {
            size = n;
            chunk = (char *)m_malloc_maybe_without_collect(size);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        KO_STATE_VM(qstr_last_chunk) = chunk;
        KO_STATE_VM(qstr_last_alloc) = size;
        KO_STATE_VM(qstr_last_used) = 0;
    }
    char *dest = chunk + KO_STATE_VM(qstr_last_used);
    memcpy(dest, str, len);
    dest[len] = '\0';
    KO_STATE_VM(qstr_last_used) += n;
    return dest;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != KO_QSTRnull) {
        return q;
    }
    if (len > 255) {
        ko_raise_msg(&ko_type_RuntimeError, KO_ERROR_TEXT("name too long"));
    }
    const char *text = store_text(str, len);

    qstr_pool_t *pool = (qstr_pool_t *)KO_STATE_VM(last_pool);
    if (pool->len >= pool->alloc) {
        size_t new_alloc = pool->alloc * 2;
        // One block: header, the text pointers, then the length bytes.
        qstr_pool_t *fresh = (qstr_pool_t *)m_malloc_maybe(
            sizeof(qstr_pool_t) + new_alloc * (sizeof(const char *) + sizeof(qstr_len_t)));
        if (fresh == nullptr) {
            // The text just stored is referenced by no pool: forget its chunk so that nothing
            // points at memory the collector may reclaim.
            KO_STATE_VM(qstr_last_chunk) = nullptr;
            m_malloc_fail(new_alloc);
        }
        fresh->prev = pool;
        fresh->total_prev_len = pool->total_prev_len + pool->len;
        fresh->is_sorted = 0;
        fresh->alloc = new_alloc;
        fresh->len = 0;
        fresh->lengths = (qstr_len_t *)(fresh->qstrs + new_alloc);
        KO_STATE_VM(last_pool) = pool = fresh;
    }
    unsigned key = runtime_key(filter_key(str, len));
    runtime_filter[key / 32] |= 1u << (key % 32);
    size_t at = pool->len;
    pool->lengths[at] = (qstr_len_t)len;
    pool->qstrs[at] = text;
    pool->len = at + 1;
    return pool->total_prev_len + at;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

size_t qstr_hash(qstr q) {
    if (q < ko_qstr_static_count) {
        return ko_qstr_static_hashes[q];
    }
    if (q < KO_QSTRnumber_of) {
        return ko_qstr_sorted_hashes[q - ko_qstr_static_count];
    }
    hash_cache_entry &e = hash_cache[q % hash_cache_size];
    if (e.id != q) {
        size_t len;
        const uint8_t *data = qstr_data(q, &len);
        e.hash = qstr_compute_hash(data, len);
        e.id = q;
    }
    return e.hash;
}

size_t qstr_len(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->lengths[q - pool->total_prev_len];
}

const char *qstr_str(qstr q) {
    const qstr_pool_t *pool = find_pool(q);
    return pool->qstrs[q - pool->total_prev_len];
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    const qstr_pool_t *pool = find_pool(q);
    size_t i = q - pool->total_prev_len;
    *len = pool->lengths[i];
    return (const uint8_t *)pool->qstrs[i];
}

void qstr_pool_info(size_t *n_pool, size_t *n_qstr, size_t *n_str_data_bytes,
                    size_t *n_total_bytes) {
    *n_pool = 0;
    *n_qstr = 0;
    *n_str_data_bytes = 0;
    *n_total_bytes = 0;
    for (const qstr_pool_t *pool = KO_STATE_VM(last_pool); pool != nullptr && pool != const_pool();
         pool = pool->prev) {
        *n_pool += 1;
        *n_qstr += pool->len;
        for (size_t i = 0; i < pool->len; i++) {
            *n_str_data_bytes += pool->lengths[i] + 1;
        }
        *n_total_bytes += gc_nbytes(pool);
    }
    *n_total_bytes += *n_str_data_bytes;
}
