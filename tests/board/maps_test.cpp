// Maps and formatted printing on the board: a hash map and a constant ordered table keep what
// was put in, and the cost of their lookups and of ko_snprintf is printed in instructions
// (virtual clock: 100 million instructions per second).
#include "board_test.h"

#include <cstring>

#include "py/gc.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

// Null until the first fresh_heap call. The block is then kept and reused, so the port heap is set
// up and asked for memory only once.
uint8_t *heap_block;

// Gives each test an empty heap and clean interpreter state. The order matters: the old heap is
// closed while its state still exists, then the state is wiped, and only then are the stack
// bounds, the qstr tables and the new heap set up, as the wipe would erase them.
void fresh_heap() {
    if (heap_block == nullptr) {
        port_heap_init();
        heap_block = (uint8_t *)port_malloc(8192, false);
    } else {
        gc_deinit();
    }
    memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    KO_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
    KO_STATE_THREAD(stack_limit) = 16384;
    qstr_init();
    gc_init(heap_block, heap_block + 8192);
}

uint64_t subticks_now() {
    uint8_t sub;
    uint64_t ticks = port_get_raw_ticks(&sub);
    // A tick has 32 subticks, so 3 ticks and 5 subticks give 101. The call that fills sub is a
    // statement of its own, which guarantees that it runs before sub is read.
    return ticks * 32 + sub;
}

uint32_t instructions_per(uint64_t subticks, uint32_t n) {
    // Multiplies before dividing to keep precision, and in 64 bits to avoid overflow. For example,
    // 1000 subticks over 10000 lookups give 3051757 / 10000 = 305. n must not be zero.
    return (uint32_t)(subticks * 100000000ull / 32768 / n);
}

void report(const char *what, uint32_t n) {
    board_test_print("    ");
    board_test_print(what);
    board_test_print(": ");
    board_test_print_hex(n);
    board_test_print(" instructions (hex)\r\n");
}

// Twenty built-in names, as a module's globals would hold.
const qstr names[] = {KO_QSTR_append,  KO_QSTR_extend, KO_QSTR_insert, KO_QSTR_pop,
                      KO_QSTR_remove,  KO_QSTR_index,  KO_QSTR_count,  KO_QSTR_sort,
                      KO_QSTR_reverse, KO_QSTR_copy,   KO_QSTR_clear,  KO_QSTR_keys,
                      KO_QSTR_values,  KO_QSTR_items,  KO_QSTR_get,    KO_QSTR_update,
                      KO_QSTR_split,   KO_QSTR_join,   KO_QSTR_strip,  KO_QSTR_find};

// Each value is the position of its name in names, so the two tables must be kept in the same
// order.
const ko_rom_map_elem_t const_table[] = {
    {KO_ROM_QSTR(KO_QSTR_append), KO_ROM_INT(0)},  {KO_ROM_QSTR(KO_QSTR_extend), KO_ROM_INT(1)},
    {KO_ROM_QSTR(KO_QSTR_insert), KO_ROM_INT(2)},  {KO_ROM_QSTR(KO_QSTR_pop), KO_ROM_INT(3)},
    {KO_ROM_QSTR(KO_QSTR_remove), KO_ROM_INT(4)},  {KO_ROM_QSTR(KO_QSTR_index), KO_ROM_INT(5)},
    {KO_ROM_QSTR(KO_QSTR_count), KO_ROM_INT(6)},   {KO_ROM_QSTR(KO_QSTR_sort), KO_ROM_INT(7)},
    {KO_ROM_QSTR(KO_QSTR_reverse), KO_ROM_INT(8)}, {KO_ROM_QSTR(KO_QSTR_copy), KO_ROM_INT(9)},
    {KO_ROM_QSTR(KO_QSTR_clear), KO_ROM_INT(10)},  {KO_ROM_QSTR(KO_QSTR_keys), KO_ROM_INT(11)},
    {KO_ROM_QSTR(KO_QSTR_values), KO_ROM_INT(12)}, {KO_ROM_QSTR(KO_QSTR_items), KO_ROM_INT(13)},
    {KO_ROM_QSTR(KO_QSTR_get), KO_ROM_INT(14)},    {KO_ROM_QSTR(KO_QSTR_update), KO_ROM_INT(15)},
    {KO_ROM_QSTR(KO_QSTR_split), KO_ROM_INT(16)},  {KO_ROM_QSTR(KO_QSTR_join), KO_ROM_INT(17)},
    {KO_ROM_QSTR(KO_QSTR_strip), KO_ROM_INT(18)},  {KO_ROM_QSTR(KO_QSTR_find), KO_ROM_INT(19)},
};
KO_DEFINE_CONST_MAP(const_map, const_table);

} // namespace

BOARD_TEST(hash_map_of_names_keeps_its_values) {
    fresh_heap();
    ko_map_t map;
    // Starting with no slots makes the insertions below go through every growth step, so entries
    // must also survive being moved to larger tables.
    ko_map_init(&map, 0);
    for (size_t i = 0; i < KO_ARRAY_SIZE(names); i++) {
        // The lookup returns the new element and the value is written at once. The pointer must
        // not be kept, because a later insertion may move the table.
        ko_map_lookup(&map, KO_OBJ_NEW_QSTR(names[i]), KO_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value =
            KO_OBJ_NEW_SMALL_INT(i);
    }
    BT_CHECK_EQ(map.alloc, 23u);
    bool all = true;
    for (size_t i = 0; i < KO_ARRAY_SIZE(names); i++) {
        ko_map_elem_t *e = ko_map_lookup(&map, KO_OBJ_NEW_QSTR(names[i]), KO_MAP_LOOKUP);
        // The null test comes before the value is read, so a missing name clears the flag instead
        // of causing a bad access.
        all = all && e != nullptr && e->value == KO_OBJ_NEW_SMALL_INT(i);
    }
    BT_CHECK(all);
    // This name is not among the twenty, so the search has to end with null rather than stop at
    // some other entry.
    BT_CHECK(ko_map_lookup(&map, KO_OBJ_NEW_QSTR(KO_QSTR_print), KO_MAP_LOOKUP) == nullptr);

    const uint32_t rounds = 500;
    uint64_t t0 = subticks_now();
    for (uint32_t r = 0; r < rounds; r++) {
        // Every name is looked up equally often, so the figure is an average over all positions,
        // with the loop's own cost included.
        for (size_t i = 0; i < KO_ARRAY_SIZE(names); i++) {
            ko_map_lookup(&map, KO_OBJ_NEW_QSTR(names[i]), KO_MAP_LOOKUP);
        }
    }
    uint64_t t1 = subticks_now();
    report("qstr lookup in a 20-name hash map", instructions_per(t1 - t0, rounds * 20));

    // The cast drops const because ko_map_lookup takes a mutable map. Only plain lookups are made
    // through it, so the constant table is not written.
    ko_map_t *cmap = (ko_map_t *)&const_map;
    t0 = subticks_now();
    for (uint32_t r = 0; r < rounds; r++) {
        for (size_t i = 0; i < KO_ARRAY_SIZE(names); i++) {
            ko_map_lookup(cmap, KO_OBJ_NEW_QSTR(names[i]), KO_MAP_LOOKUP);
        }
    }
    t1 = subticks_now();
    report("qstr lookup in a 20-entry constant table", instructions_per(t1 - t0, rounds * 20));
    // The last entry, so the search must cover the whole table.
    BT_CHECK(ko_map_lookup(cmap, KO_OBJ_NEW_QSTR(KO_QSTR_find), KO_MAP_LOOKUP)->value ==
             KO_OBJ_NEW_SMALL_INT(19));
}

BOARD_TEST(snprintf_formats_and_costs) {
    fresh_heap();
    char buf[48];
    int n = ko_snprintf(buf, sizeof(buf), "%s=%-5d|%05d|%x|%q", "n", 42, -42, 255u,
                        (qstr)KO_QSTR_append);
    // The count leaves out the terminator: 7 for "n=42   ", 5 for "-0042", 2 for "ff", 6 for
    // "append" and 3 bars make 23. The zero padding goes between the sign and the digits.
    BT_CHECK_EQ(n, 23);
    BT_CHECK(strcmp(buf, "n=42   |-0042|ff|append") == 0);

    const uint32_t rounds = 500;
    uint64_t t0 = subticks_now();
    for (uint32_t r = 0; r < rounds; r++) {
        // r runs from 0 to 499, so the cost is an average over numbers of one to three digits.
        ko_snprintf(buf, sizeof(buf), "%d items in %s", (int)r, "list");
    }
    uint64_t t1 = subticks_now();
    report("ko_snprintf(\"%d items in %s\")", instructions_per(t1 - t0, rounds));
}
