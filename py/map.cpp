// Hash maps and sets: open addressing with linear probing, a deleted-slot marker and no load
// limit. Constant tables are ordered arrays searched linearly.
//
// Invariants:
// - A slot is empty (key null), deleted (key KO_OBJ_SENTINEL) or live. A probe for a key stops
//   at the first empty slot, so removing a key leaves a deleted marker unless the next slot is
//   empty (then nothing can have probed past it and the slot may become empty).
// - A table grows only when an add has gone all the way round without finding an empty or a
//   deleted slot; growth re-inserts the live keys in slot order and drops deleted markers.
// - `all_keys_are_qstrs` is set only while every key is a qstr word: lookups by qstr then compare
//   words, and a lookup by a key that is neither a qstr nor a str object cannot succeed.

#include <cstring>

#include "py/obj.h"
#include "py/objstr.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

const ko_map_t ko_const_empty_map = {1, 1, 1, 0, 0, nullptr};

// The sizes a growing table passes through, each about 1.3 to 1.5 times the one before.
static constexpr uint16_t hash_allocation_sizes[] = {
    0,    2,    4,    6,    8,    10,    12,    17,    23,    29,    37,  47,
    59,   73,   97,   127,  167,  223,   293,   389,   521,   691,   919, 1223,
    1627, 2161, 3229, 4831, 7243, 10861, 16273, 24407, 36607, 54907,
};
static_assert(sizeof(hash_allocation_sizes) / sizeof(hash_allocation_sizes[0]) == 34);

static size_t get_hash_alloc_greater_or_equal_to(size_t x) {
    for (uint16_t size : hash_allocation_sizes) {
        if (size >= x) {
            return size;
        }
    }
    return (x + x / 2) | 1;
}

// The start slot of a hash: hash modulo alloc. The board's processor has no divide
// instruction and a library division costs about a hundred instructions, so hashes below 2^16
// (every name's) are divided through the reciprocal of alloc, which is kept for the last two
// table sizes seen: q = floor(hash * ceil(2^32 / alloc) / 2^32) is exact for hash, alloc
// below 2^16, and the product is formed from 16-bit halves.
#if defined(__ARM_ARCH_6M__)
// ceil(2^32 / n) for the table sizes below 16, in flash.
constexpr size_t small_recips_size = 16;
static constexpr struct small_recips_t {
    uint32_t m[small_recips_size];
    constexpr small_recips_t() : m() {
        for (uint32_t n = 2; n < small_recips_size; n++) {
            m[n] = 0xffffffffu / n + 1;
        }
    }
} small_recips;
#endif

static inline size_t start_slot(size_t hash, size_t alloc) {
    if (hash < alloc) {
        return hash; // small integers in a table made for them, and every hash in a table of 1
    }
#if defined(__ARM_ARCH_6M__)
    static struct {
        uint32_t alloc, recip;
    } recips[2];
    static unsigned next_recip;
    if (hash < 0x10000 && alloc >= 2 && alloc < 0x10000) {
        uint32_t m;
        if (alloc < small_recips_size) {
            m = small_recips.m[alloc]; // the small tables of instances and keyword maps
        } else if (recips[0].alloc == alloc) {
            m = recips[0].recip;
        } else if (recips[1].alloc == alloc) {
            m = recips[1].recip;
        } else {
            m = 0xffffffffu / (uint32_t)alloc + 1;
            recips[next_recip] = {(uint32_t)alloc, m};
            next_recip ^= 1;
        }
        uint32_t q = ((uint32_t)hash * (m >> 16) + (((uint32_t)hash * (m & 0xffff)) >> 16)) >> 16;
        return hash - q * alloc;
    }
#endif
    return hash % alloc;
}

// The slot after pos, wrapping at alloc (no division: this board's processor has none).
static inline size_t next_slot(size_t pos, size_t alloc) {
    return pos + 1 == alloc ? 0 : pos + 1;
}

// The reach of a hash table: the largest distance, from its start slot, of the slot any key was
// stored in since the table was made. Removals leave it as it is, so it is always at least the
// distance of every live key, and a probe that has looked at reach + 1 slots without meeting the
// key knows it is absent, as surely as one that walked on to an empty slot. That matters in a
// table filled to the last slot, where a miss would otherwise walk a whole cluster or the whole
// table. It is kept in one element after the last slot (ko_hash_table_has_reach in obj.h): in a
// table of an odd number of slots the table's block has that element spare anyway; tables made
// for an even count above the first sizes pay for it.
static inline bool table_has_reach(size_t alloc) {
    return ko_hash_table_has_reach(alloc);
}
// Keys whose equality with any key is decided by the map's own comparisons, never runs Python
// code, and agrees with the hashes: small integers and strs. Only a probe for such a key, in a
// table that has held only such keys, may stop at the reach: it must compare exactly the keys a
// probe that walks on to an empty slot would find equal, and call no __eq__ that it would call.
// Any other key, once added, sets the reach to the whole table.
static inline bool is_plain_key(ko_obj_t key) {
    return ko_map_is_plain_key(key);
}
static inline size_t table_elems(size_t alloc) {
    return alloc + table_has_reach(alloc);
}
static inline size_t table_reach(const ko_map_elem_t *table, size_t alloc) {
    return (size_t)table[alloc].key;
}
static inline void set_table_reach(ko_map_elem_t *table, size_t alloc, size_t reach) {
    table[alloc].key = (ko_obj_t)reach;
}

// The hash of a key, as the general unary operation gives it, with the common kinds first.
static size_t ko_obj_key_hash(ko_obj_t key) {
    if (ko_obj_is_qstr(key)) {
        return qstr_hash(KO_OBJ_QSTR_VALUE(key));
    }
    if (ko_obj_is_small_int(key)) {
        return (size_t)KO_OBJ_SMALL_INT_VALUE(key);
    }
    if (ko_obj_is_exact_type(key, &ko_type_str)) {
        return ko_obj_str_get_hash(key);
    }
    return (size_t)KO_OBJ_SMALL_INT_VALUE(ko_unary_op(KO_UNARY_OP_HASH, key));
}

// ---- Maps ----

void ko_map_init(ko_map_t *map, size_t n) {
    map->table = n == 0 ? nullptr : m_new0(ko_map_elem_t, table_elems(n)); // reach 0
    map->alloc = n;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->is_ordered = 0;
}

void ko_map_init_fixed_table(ko_map_t *map, size_t n, const ko_obj_t *table) {
    map->alloc = n;
    map->used = n;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 1;
    map->is_ordered = 1;
    map->table = (ko_map_elem_t *)table;
}

ko_map_t *ko_map_new(size_t n) {
    ko_map_t *map = m_new_obj(ko_map_t);
    ko_map_init(map, n);
    return map;
}

void ko_map_deinit(ko_map_t *map) {
    if (!map->is_fixed) {
        m_del(ko_map_elem_t, map->table, map->alloc);
    }
    map->used = 0;
    map->alloc = 0;
}

void ko_map_free(ko_map_t *map) {
    ko_map_deinit(map);
    m_del_obj(ko_map_t, map);
}

void ko_map_clear(ko_map_t *map) {
    if (!map->is_fixed) {
        m_del(ko_map_elem_t, map->table, map->alloc);
    }
    map->alloc = 0;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->is_fixed = 0;
    map->table = nullptr;
}

// The new table is allocated before anything changes, so a MemoryError leaves the map intact.
static void ko_map_rehash(ko_map_t *map) {
    size_t old_alloc = map->alloc;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    ko_map_elem_t *old_table = map->table;
    ko_map_elem_t *new_table = m_new0(ko_map_elem_t, table_elems(new_alloc)); // reach 0
    map->alloc = new_alloc;
    map->used = 0;
    map->all_keys_are_qstrs = 1;
    map->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        if (old_table[i].key != KO_OBJ_NULL && old_table[i].key != KO_OBJ_SENTINEL) {
            ko_map_lookup(map, old_table[i].key, KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
                old_table[i].value;
        }
    }
    m_del(ko_map_elem_t, old_table, old_alloc);
}

// Lookup in an ordered table. A table that is not fixed (a RAM table whose map was cleared and is
// then filled again) takes adds at its end and closes the gap on removal, keeping the order.
static ko_map_elem_t *ko_map_lookup_ordered(ko_map_t *map, ko_obj_t index, bool compare_only_ptrs,
                                            ko_map_lookup_kind_t lookup_kind) {
    ko_map_elem_t *elem = map->table;
    ko_map_elem_t *top = map->table + map->used;
    for (; elem < top; elem++) {
        if (elem->key == index || (!compare_only_ptrs && ko_obj_equal(elem->key, index))) {
            if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                // Move the element to the end, where the caller can still read it.
                ko_map_elem_t removed = *elem;
                for (; elem + 1 < top; elem++) {
                    elem[0] = elem[1];
                }
                *elem = removed;
                map->used--;
            }
            return elem;
        }
    }
    if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
        return nullptr;
    }
    if (map->used == map->alloc) {
        size_t new_alloc = get_hash_alloc_greater_or_equal_to(map->alloc + 1);
        map->table = m_renew(ko_map_elem_t, map->table, map->alloc, new_alloc);
        map->alloc = new_alloc;
    }
    elem = map->table + map->used++;
    elem->key = index;
    elem->value = KO_OBJ_NULL;
    if (!ko_obj_is_qstr(index)) {
        map->all_keys_are_qstrs = 0;
    }
    return elem;
}

// What a probe knows about the key it looks for, to skip the general comparison of keys that
// cannot be equal to it.
enum probe_kind : uint8_t { PROBE_SMALL_INT, PROBE_QSTR, PROBE_STR, PROBE_OTHER };

static inline probe_kind probe_kind_of(ko_obj_t index) {
    return ko_obj_is_small_int(index)                   ? PROBE_SMALL_INT
           : ko_obj_is_qstr(index)                      ? PROBE_QSTR
           : ko_obj_is_exact_type(index, &ko_type_str) ? PROBE_STR
                                                        : PROBE_OTHER;
}

// Whether a live key that is not the same word as the index (of the given kind and hash) is
// surely unequal to it: two small integers or interned strings (or one of each) never are
// equal, a str is never equal to a small integer, and a str whose stored hash differs from a
// str's or name's hash holds other text.
static inline __attribute__((always_inline)) bool known_unequal(ko_obj_t key, probe_kind kind,
                                                               size_t hash) {
    if (kind == PROBE_OTHER) {
        return false;
    }
    if (ko_obj_is_small_int(key) || ko_obj_is_qstr(key)) {
        return kind != PROBE_STR || ko_obj_is_small_int(key);
    }
    if (ko_obj_is_exact_type(key, &ko_type_str)) {
        size_t h = ((const ko_obj_str_t *)KO_OBJ_TO_PTR(key))->hash;
        return kind == PROBE_SMALL_INT || (h != 0 && h != hash);
    }
    return false;
}

// The comparison of a live key with the probed index: two strs compare their texts here, every
// other pair through the general equality.
static inline __attribute__((always_inline)) bool keys_equal(ko_obj_t key, ko_obj_t index,
                                                            probe_kind kind) {
    if (kind == PROBE_STR && ko_obj_is_exact_type(key, &ko_type_str)) {
        const ko_obj_str_t *a = (const ko_obj_str_t *)KO_OBJ_TO_PTR(key);
        const ko_obj_str_t *b = (const ko_obj_str_t *)KO_OBJ_TO_PTR(index);
        return a->len == b->len && memcmp(a->data, b->data, a->len) == 0;
    }
    return ko_obj_equal(key, index);
}

// Where names were last found: a small direct-mapped cache of (map, name) -> slot for hash
// maps. An entry is used only after checking, in the map being searched, that the slot lies
// inside its table and holds the name; a name is stored once in a hash map, so such a slot is
// the answer whatever happened since. Stale entries are harmless and nothing needs clearing.
//
// An entry whose map word has bit 0 set records instead that a name is absent from that map
// (a module's globals) and where it was found among the builtins; see ko_map_remember_absent.
ko_map_name_cache_entry_t ko_map_name_cache[KO_MAP_NAME_CACHE_SIZE];

namespace {
inline __attribute__((always_inline)) ko_map_name_cache_entry_t &name_cache_slot(const ko_map_t *map,
                                                                               ko_obj_t key) {
    return ko_map_name_cache_slot(map, key);
}
} // namespace

void ko_map_remember_name(const ko_map_t *map, const ko_map_elem_t *elem) {
    if (ko_obj_is_qstr(elem->key) && !map->is_ordered) {
        name_cache_slot(map, elem->key) = {(uintptr_t)map, (size_t)(elem - map->table)};
    }
}

// Exactness: such an entry says "no key of this map equals the name". It is written only right
// after a lookup of the name in the map failed, and believed only while the map is a hash map
// whose keys are all qstrs (then a key equals the name only if it is the same word). From then
// on a key equal to the name can only become live in the map through the add path of
// ko_map_lookup, which overwrites the entry (it is the name's only possible slot), or by a dict
// copy made at the address of a dead map, which forgets the entries of that address
// (ko_map_forget_absent). Any other change (removals, clearing, growth, a non-qstr key) leaves
// the statement true or makes the entry unbelieved.
void ko_map_remember_absent(const ko_map_t *map, ko_obj_t name, const ko_map_elem_t *found) {
    if (ko_obj_is_qstr(name) && map->all_keys_are_qstrs && !map->is_ordered) {
        name_cache_slot(map, name) = {(uintptr_t)map | 1, (uintptr_t)found};
    }
}

void ko_map_forget_absent(const ko_map_t *map) {
    for (ko_map_name_cache_entry_t &e : ko_map_name_cache) {
        if (e.map == ((uintptr_t)map | 1)) {
            e.map = 0;
        }
    }
}

// Tables of up to this many slots are searched by scanning when key and keys are all names
// (ko_map_lookup_name in obj.h scans the same tables inline).
static constexpr size_t SMALL_SCAN_MAX = 6;

// A fixed ordered table may hold a key twice unless it is part of the image.
static inline bool keys_unique(const ko_map_t *map) {
    return !map->is_ordered || !map->is_fixed || KORU_PTR_IS_STATIC(map->table);
}

// Store a key found absent in the slot the probe chose for it, avail_pos, the probe having
// started at start_pos; the value is null.
static inline __attribute__((always_inline)) ko_map_elem_t *
take_slot(ko_map_t *map, size_t avail_pos, size_t start_pos, ko_obj_t index, bool plain,
          bool cacheable) {
    size_t alloc = map->alloc;
    ko_map_elem_t *table = map->table;
    map->used++;
    if (table_has_reach(alloc)) {
        size_t dist = !plain                  ? alloc - 1
                      : avail_pos >= start_pos ? avail_pos - start_pos
                                               : avail_pos + alloc - start_pos;
        if (dist > table_reach(table, alloc)) {
            set_table_reach(table, alloc, dist);
        }
    }
    if (ko_obj_is_qstr(index)) {
        // Also overwrites a record that the name is absent from this map, which is kept in this
        // same entry: it must not outlive the add.
        ko_map_name_cache_entry_t &e = name_cache_slot(map, index);
        if (cacheable || (e.map | 1) == ((uintptr_t)map | 1)) {
            e = {(uintptr_t)map, avail_pos};
        }
    } else {
        map->all_keys_are_qstrs = 0;
    }
    ko_map_elem_t *slot = &table[avail_pos];
    slot->key = index;
    slot->value = KO_OBJ_NULL;
    return slot;
}

static ko_map_elem_t *lookup_general(ko_map_t *map, ko_obj_t index,
                                     ko_map_lookup_kind_t lookup_kind);
static __attribute__((noinline)) ko_map_elem_t *probe(ko_map_t *map, ko_obj_t index,
                                                    ko_map_lookup_kind_t lookup_kind, size_t hash,
                                                    bool compare_only_ptrs);
static inline ko_map_elem_t *probe_body(ko_map_t *map, ko_obj_t index,
                                        ko_map_lookup_kind_t lookup_kind, size_t hash,
                                        bool compare_only_ptrs);

// Small integers and strs in hash tables go straight to the probe with their hash (a str's is
// stored unless the text is long), after a look at their start slot, where the probe would stop
// at its first step when the key is the same word.
static __attribute__((noinline)) ko_map_elem_t *lookup_plain(ko_map_t *map, ko_obj_t index,
                                                           ko_map_lookup_kind_t lookup_kind) {
    size_t hash;
    if (ko_obj_is_small_int(index)) {
        if (map->all_keys_are_qstrs && lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr; // only names are keys
        }
        hash = (size_t)KO_OBJ_SMALL_INT_VALUE(index);
    } else if (ko_obj_is_exact_type(index, &ko_type_str) &&
               ((const ko_obj_str_t *)KO_OBJ_TO_PTR(index))->hash != 0) {
        hash = ((const ko_obj_str_t *)KO_OBJ_TO_PTR(index))->hash;
    } else {
        return lookup_general(map, index, lookup_kind);
    }
    size_t alloc = map->alloc;
    if (alloc != 0 && lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
        ko_map_elem_t *slot = &map->table[start_slot(hash, alloc)];
        if (slot->key == index) {
            return slot;
        }
    }
    return probe(map, index, lookup_kind, hash, false);
}

// Adds a name absent from a small hash table of names that has a free slot: it takes the first
// slot not in use from its start slot, as the probe would give it.
static inline __attribute__((always_inline)) ko_map_elem_t *add_name_at_free_slot(ko_map_t *map,
                                                                                  ko_obj_t index) {
    size_t alloc = map->alloc;
    size_t start = start_slot(qstr_hash(KO_OBJ_QSTR_VALUE(index)), alloc);
    size_t pos = start;
    while (ko_map_slot_is_filled(map, pos)) {
        pos = next_slot(pos, alloc);
    }
    return take_slot(map, pos, start, index, true, alloc > SMALL_SCAN_MAX);
}

// The same add to a small table without a free slot, which grows first. Kept out of line, so
// that the lookup's frequent paths keep their registers.
static __attribute__((noinline)) ko_map_elem_t *add_name_after_growth(ko_map_t *map,
                                                                      ko_obj_t index) {
    ko_map_rehash(map);
    return add_name_at_free_slot(map, index);
}

// Names (and every key of an ordered table) take the whole lookup, with its cache of names; the
// two quick answers it gives first for a name, from the cache or a scan of a small table of
// names, are tried here, before the larger function's set-up.
ko_map_elem_t *ko_map_lookup(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind) {
    ko_assert(!map->is_fixed || lookup_kind == KO_MAP_LOOKUP);
    if (ko_obj_is_qstr(index)) {
        if (lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
            size_t alloc = map->alloc;
            if (alloc > SMALL_SCAN_MAX || map->is_ordered) {
                const ko_map_name_cache_entry_t &e = name_cache_slot(map, index);
                if (e.map == (uintptr_t)map && e.pos < (map->is_ordered ? map->used : alloc) &&
                    map->table[e.pos].key == index && keys_unique(map)) {
                    return &map->table[e.pos];
                }
            } else if (map->all_keys_are_qstrs) {
                for (ko_map_elem_t *slot = map->table, *top = slot + alloc; slot < top; ++slot) {
                    if (slot->key == index) {
                        return slot;
                    }
                }
                if (lookup_kind == KO_MAP_LOOKUP) {
                    return nullptr;
                }
                if (alloc == 0) {
                    // The first name of an empty map (an instance's first attribute): the
                    // probe would grow the table first, to the first size of the sequence,
                    // with nothing to re-insert (used is 0, and every key a name).
                    alloc = hash_allocation_sizes[1];
                    map->table = m_new0(ko_map_elem_t, table_elems(alloc)); // reach 0
                    map->alloc = alloc;
                }
                // An add of a name the scan has shown absent, with a free slot: the probe would
                // take the first slot not in use from the name's start slot.
                if (map->used < alloc) {
                    return add_name_at_free_slot(map, index);
                }
                // No free slot (a full table: a new instance's members as they are set): the
                // probe would find none and grow the table first.
                return add_name_after_growth(map, index);
            }
        }
        return lookup_general(map, index, lookup_kind);
    }
    if (map->is_ordered) {
        return lookup_general(map, index, lookup_kind);
    }
    return lookup_plain(map, index, lookup_kind);
}

static __attribute__((noinline)) ko_map_elem_t *lookup_general(ko_map_t *map, ko_obj_t index,
                                                             ko_map_lookup_kind_t lookup_kind) {
    ko_assert(!map->is_fixed || lookup_kind == KO_MAP_LOOKUP);

    // A name found here before, in a table of more than a few slots (smaller ones are scanned
    // below as quickly): checked against the map's own table first.
    if (ko_obj_is_qstr(index) && lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND &&
        (map->alloc > SMALL_SCAN_MAX || map->is_ordered)) {
        const ko_map_name_cache_entry_t &e = name_cache_slot(map, index);
        if (e.map == (uintptr_t)map && e.pos < (map->is_ordered ? map->used : map->alloc) &&
            map->table[e.pos].key == index && keys_unique(map)) {
            return &map->table[e.pos];
        }
    }

    bool compare_only_ptrs = map->all_keys_are_qstrs;
    if (compare_only_ptrs && !ko_obj_is_qstr(index)) {
        if (ko_obj_is_exact_type(index, &ko_type_str)) {
            // A str that is not interned may still equal a qstr key.
            compare_only_ptrs = false;
        } else if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        } else {
            compare_only_ptrs = false;
        }
    }

    if (map->is_ordered) {
        // Constant tables (the builtins, the methods of built-in types) are long and searched
        // linearly: names found in them are remembered like those of hash maps. Only tables
        // that hold each key once may be: a mutable ordered map never stores a key twice, and
        // a fixed one does not when it is part of the image (tables borrowed at run time, such
        // as keyword arguments, might).
        bool cache_ordered =
            ko_obj_is_qstr(index) && lookup_kind == KO_MAP_LOOKUP && keys_unique(map);
        ko_map_elem_t *elem = ko_map_lookup_ordered(map, index, compare_only_ptrs, lookup_kind);
        if (cache_ordered && elem != nullptr && elem->key == index) {
            name_cache_slot(map, index) = {(uintptr_t)map, (size_t)(elem - map->table)};
        }
        return elem;
    }


    // A name looked up in a small table of names: comparing every slot's word is cheaper than
    // recomputing the name's hash, and finds exactly what probing would (a key is stored once).
    // Adding still probes when the name is absent, so it lands in its hashed slot.
    if (compare_only_ptrs && map->alloc <= SMALL_SCAN_MAX &&
        lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
        for (ko_map_elem_t *slot = map->table, *top = slot + map->alloc; slot < top; ++slot) {
            if (slot->key == index) {
                return slot;
            }
        }
        if (lookup_kind == KO_MAP_LOOKUP) {
            return nullptr;
        }
    }

    // Hashing may raise (an unhashable key): do it before touching the map.
    return probe_body(map, index, lookup_kind, ko_obj_key_hash(index), compare_only_ptrs);
}

static ko_map_elem_t *probe(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind,
                            size_t hash, bool compare_only_ptrs) {
    ko_assert(!map->is_fixed || lookup_kind == KO_MAP_LOOKUP);
    return probe_body(map, index, lookup_kind, hash, compare_only_ptrs);
}

// The probe of a hash table for a key of the given hash.
static inline __attribute__((always_inline)) ko_map_elem_t *
probe_body(ko_map_t *map, ko_obj_t index, ko_map_lookup_kind_t lookup_kind, size_t hash,
           bool compare_only_ptrs) {
    // Larger tables remember where names are found (see lookup_general).
    bool cacheable = ko_obj_is_qstr(index) && map->alloc > SMALL_SCAN_MAX &&
                     lookup_kind != KO_MAP_LOOKUP_REMOVE_IF_FOUND;
    if (map->alloc == 0) {
        if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
            return nullptr;
        }
        ko_map_rehash(map);
    }

    for (;;) {
        size_t alloc = map->alloc;
        ko_map_elem_t *table = map->table;
        size_t pos = start_slot(hash, alloc);
        size_t start_pos = pos;
        // Past `left` more slots from the start the key cannot be (see table_reach).
        bool plain = is_plain_key(index);
        size_t left = table_has_reach(alloc) && plain ? table_reach(table, alloc) + 1 : alloc;
        ko_map_elem_t *avail_slot = nullptr;
        probe_kind kind = probe_kind_of(index);
        for (;;) {
            ko_map_elem_t *slot = &table[pos];
            if (slot->key == KO_OBJ_NULL) {
                if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                if (avail_slot == nullptr) {
                    avail_slot = slot;
                }
                break;
            } else if (slot->key == KO_OBJ_SENTINEL) {
                if (avail_slot == nullptr) {
                    avail_slot = slot;
                }
            } else if (slot->key == index ||
                       (!compare_only_ptrs && !known_unequal(slot->key, kind, hash) &&
                        keys_equal(slot->key, index, kind))) {
                if (cacheable && slot->key == index) {
                    name_cache_slot(map, index) = {(uintptr_t)map, pos};
                }
                if (lookup_kind == KO_MAP_LOOKUP_REMOVE_IF_FOUND) {
                    map->used--;
                    size_t next = next_slot(pos, alloc);
                    slot->key = table[next].key == KO_OBJ_NULL ? KO_OBJ_NULL : KO_OBJ_SENTINEL;
                }
                return slot;
            }
            pos = next_slot(pos, alloc);
            if (--left == 0) {
                // Every slot that could hold the key has been seen (all of them when the table
                // keeps no reach): absent.
                if (lookup_kind != KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) {
                    return nullptr;
                }
                // A probe that went on would take the first slot not in use, as it does above.
                while (avail_slot == nullptr && pos != start_pos) {
                    if (table[pos].key == KO_OBJ_NULL || table[pos].key == KO_OBJ_SENTINEL) {
                        avail_slot = &table[pos];
                    }
                    pos = next_slot(pos, alloc);
                }
                break;
            }
        }
        if (avail_slot != nullptr) {
            return take_slot(map, (size_t)(avail_slot - table), start_pos, index, plain,
                             cacheable);
        }
        ko_map_rehash(map); // full circle: no empty and no deleted slot
    }
}

void ko_map_dump(ko_map_t *map) {
    ko_printf(&ko_plat_print, "map %p: used %u alloc %u%s%s%s\n", (void *)map, (unsigned)map->used,
              (unsigned)map->alloc, map->all_keys_are_qstrs ? " qstrs" : "",
              map->is_fixed ? " fixed" : "", map->is_ordered ? " ordered" : "");
    for (size_t i = 0; i < map->alloc; i++) {
        ko_obj_t key = map->table[i].key;
        if (key == KO_OBJ_NULL) {
            ko_printf(&ko_plat_print, "  [%u] (empty)\n", (unsigned)i);
        } else if (key == KO_OBJ_SENTINEL) {
            ko_printf(&ko_plat_print, "  [%u] (deleted)\n", (unsigned)i);
        } else {
            ko_printf(&ko_plat_print, "  [%u] ", (unsigned)i);
            ko_obj_print_helper(&ko_plat_print, key, PRINT_REPR);
            ko_printf(&ko_plat_print, ": ");
            ko_obj_print_helper(&ko_plat_print, map->table[i].value, PRINT_REPR);
            ko_printf(&ko_plat_print, "\n");
        }
    }
}

// ---- Sets ----
//
// A set's table keeps its reach (see table_reach), where it has one, in the word after the last
// slot.

static inline size_t set_table_words(size_t alloc) {
    return alloc + table_has_reach(alloc);
}

void ko_set_init(ko_set_t *set, size_t n) {
    set->alloc = n;
    set->used = 0;
    set->table = n == 0 ? nullptr : m_new0(ko_obj_t, set_table_words(n)); // reach 0
}

static void ko_set_rehash(ko_set_t *set) {
    size_t old_alloc = set->alloc;
    ko_obj_t *old_table = set->table;
    size_t new_alloc = get_hash_alloc_greater_or_equal_to(old_alloc + 1);
    ko_obj_t *new_table = m_new0(ko_obj_t, set_table_words(new_alloc)); // reach 0
    set->alloc = new_alloc;
    set->used = 0;
    set->table = new_table;
    for (size_t i = 0; i < old_alloc; i++) {
        if (old_table[i] != KO_OBJ_NULL && old_table[i] != KO_OBJ_SENTINEL) {
            ko_set_lookup(set, old_table[i], KO_MAP_LOOKUP_ADD_IF_NOT_FOUND);
        }
    }
    m_del(ko_obj_t, old_table, old_alloc);
}

// lookup_kind is read as bits: 1 adds when absent, 2 removes when present.
ko_obj_t ko_set_lookup(ko_set_t *set, ko_obj_t index, ko_map_lookup_kind_t lookup_kind) {
    bool add = (lookup_kind & KO_MAP_LOOKUP_ADD_IF_NOT_FOUND) != 0;
    bool remove = (lookup_kind & KO_MAP_LOOKUP_REMOVE_IF_FOUND) != 0;
    size_t hash = ko_obj_key_hash(index); // the value the general hash operation gives
    probe_kind kind = probe_kind_of(index);
    bool plain = is_plain_key(index);
    if (set->alloc == 0) {
        if (!add) {
            return KO_OBJ_NULL;
        }
        ko_set_rehash(set);
    }
    for (;;) {
        size_t alloc = set->alloc;
        ko_obj_t *table = set->table;
        size_t pos = start_slot(hash, alloc);
        size_t start_pos = pos;
        size_t left = table_has_reach(alloc) && plain ? (size_t)table[alloc] + 1 : alloc;
        ko_obj_t *avail_slot = nullptr;
        for (;;) {
            ko_obj_t elem = table[pos];
            if (elem == KO_OBJ_NULL) {
                if (!add) {
                    return KO_OBJ_NULL;
                }
                if (avail_slot == nullptr) {
                    avail_slot = &table[pos];
                }
                break;
            } else if (elem == KO_OBJ_SENTINEL) {
                if (avail_slot == nullptr) {
                    avail_slot = &table[pos];
                }
            } else if (elem == index ? plain || ko_obj_equal(elem, index)
                                     : !known_unequal(elem, kind, hash) &&
                                           keys_equal(elem, index, kind)) {
                // (A plain key is equal to itself; anything else, a float NaN, may not be.)
                if (remove) {
                    set->used--;
                    size_t next = next_slot(pos, alloc);
                    table[pos] = table[next] == KO_OBJ_NULL ? KO_OBJ_NULL : KO_OBJ_SENTINEL;
                }
                return elem;
            }
            pos = next_slot(pos, alloc);
            if (--left == 0) {
                // Every slot that could hold the key has been seen: absent. An add takes the
                // first slot not in use, as the probe does above.
                if (!add) {
                    return KO_OBJ_NULL;
                }
                while (avail_slot == nullptr && pos != start_pos) {
                    if (table[pos] == KO_OBJ_NULL || table[pos] == KO_OBJ_SENTINEL) {
                        avail_slot = &table[pos];
                    }
                    pos = next_slot(pos, alloc);
                }
                break;
            }
        }
        if (avail_slot != nullptr) {
            set->used++;
            if (table_has_reach(alloc)) {
                size_t avail_pos = (size_t)(avail_slot - table);
                size_t dist = !plain                  ? alloc - 1
                              : avail_pos >= start_pos ? avail_pos - start_pos
                                                       : avail_pos + alloc - start_pos;
                if (dist > (size_t)table[alloc]) {
                    table[alloc] = (ko_obj_t)dist;
                }
            }
            *avail_slot = index;
            return index;
        }
        ko_set_rehash(set);
    }
}

ko_obj_t ko_set_remove_first(ko_set_t *set) {
    for (size_t pos = 0; pos < set->alloc; pos++) {
        if (ko_set_slot_is_filled(set, pos)) {
            ko_obj_t elem = set->table[pos];
            set->used--;
            size_t next = next_slot(pos, set->alloc);
            set->table[pos] = set->table[next] == KO_OBJ_NULL ? KO_OBJ_NULL : KO_OBJ_SENTINEL;
            return elem;
        }
    }
    return KO_OBJ_NULL;
}

void ko_set_clear(ko_set_t *set) {
    m_del(ko_obj_t, set->table, set->alloc);
    set->alloc = 0;
    set->used = 0;
    set->table = nullptr;
}
