// The collected heap on the board: the conservative scan must find pointers held only in the
// Cortex-M0+'s registers (including the high registers r8-r11 that ARMv6-M cannot store
// directly) or only on the machine stack, and marking must reach the end of long chains. The
// last case prints the cost of allocation and collection in instructions (virtual clock).
#include "board_test.h"

#include <cstring>

#include "py/gc.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/tick.h"

namespace {

uint8_t *heap_block;

// Addresses kept in this form are not block aligned, so they keep nothing alive.
uintptr_t hide(const void *p) {
    return (uintptr_t)p + 1;
}
__attribute__((noinline)) bool live(uintptr_t h) {
    return gc_nbytes((void *)(h - 1)) != 0;
}

void fresh_heap() {
    if (heap_block == nullptr) {
        port_heap_init();
        heap_block = (uint8_t *)port_malloc(8192, false);
    } else {
        gc_deinit();
    }
    memset(&ko_state_ctx, 0, sizeof(ko_state_ctx));
    KO_STATE_THREAD(stack_top) = (char *)port_stack_get_top();
    gc_init(heap_block, heap_block + 8192);
}

__attribute__((noinline)) void scrub_stack() {
    volatile uint32_t junk[512];
    for (auto &w : junk) {
        w = 0;
    }
}

__attribute__((noinline)) uintptr_t alloc_hidden() {
    return hide(gc_alloc(16, 0));
}

// Runs a collection while the pointer exists only in the high register r8. Operands sit in
// fixed registers that the asm does not otherwise touch before the call. GCC hands inline asm
// to the assembler in divided syntax; these blocks are written in unified syntax.
__attribute__((noinline)) void collect_with_pointer_in_r8(uintptr_t hidden) {
    register uintptr_t h __asm__("r2") = hidden;
    register void (*fn)(void) __asm__("r3") = gc_collect;
    __asm__ volatile(".syntax unified\n"
                     "mov r4, r8\n"
                     "subs r5, r2, #1\n"
                     "mov r8, r5\n"
                     "movs r5, #0\n"
                     "movs r2, #0\n"
                     "blx r3\n"
                     "mov r8, r4\n"
                     ".syntax divided\n"
                     : "+l"(h), "+l"(fn)
                     :
                     : "r0", "r1", "r4", "r5", "r12", "lr", "memory", "cc");
}

// The same with r7, a low callee-saved register.
__attribute__((noinline)) void collect_with_pointer_in_r7(uintptr_t hidden) {
    register uintptr_t h __asm__("r2") = hidden;
    register void (*fn)(void) __asm__("r3") = gc_collect;
    __asm__ volatile(".syntax unified\n"
                     "mov r4, r7\n"
                     "subs r7, r2, #1\n"
                     "movs r2, #0\n"
                     "blx r3\n"
                     "mov r7, r4\n"
                     ".syntax divided\n"
                     : "+l"(h), "+l"(fn)
                     :
                     : "r0", "r1", "r4", "r5", "r12", "lr", "memory", "cc");
}

// Allocates one block while the pointer exists only in r8: the allocation finds the heap full
// and collects, scanning from where its entry left the caller's registers.
__attribute__((noinline)) void *alloc_with_pointer_in_r8(uintptr_t hidden) {
    register uintptr_t h __asm__("r2") = hidden;
    register void *(*fn)(size_t, unsigned int) __asm__("r3") = gc_alloc;
    register void *got __asm__("r0");
    __asm__ volatile(".syntax unified\n"
                     "mov r4, r8\n"
                     "subs r5, r2, #1\n"
                     "mov r8, r5\n"
                     "movs r5, #0\n"
                     "movs r2, #0\n"
                     "movs r0, #16\n"
                     "movs r1, #0\n"
                     "blx r3\n"
                     "mov r8, r4\n"
                     ".syntax divided\n"
                     : "+l"(h), "+l"(fn), "=l"(got)
                     :
                     : "r1", "r4", "r5", "r12", "lr", "memory", "cc");
    return got;
}

// Takes every free block of the (single) area with garbage, so that the next request collects.
__attribute__((noinline)) void fill_heap_with_garbage() {
    gc_info_t info;
    gc_info(&info);
    for (size_t i = 0; i < info.free / 16; i++) {
        gc_alloc(16, 0);
    }
}

} // namespace

BOARD_TEST(helper_stores_the_high_registers) {
    uint32_t regs[10] = {};
    register uint32_t *arg __asm__("r0") = regs;
    register uintptr_t (*fn)(uintptr_t *) __asm__("r3") = gc_helper_get_regs_and_sp;
    __asm__ volatile(".syntax unified\n"
                     "mov r4, r9\n"
                     "movs r5, #0x12\n"
                     "lsls r5, r5, #24\n"
                     "mov r9, r5\n"
                     "blx r3\n"
                     "mov r9, r4\n"
                     ".syntax divided\n"
                     : "+l"(arg), "+l"(fn)
                     :
                     : "r1", "r2", "r4", "r5", "r12", "lr", "memory", "cc");
    uint32_t sp = (uint32_t)(uintptr_t)arg;
    BT_CHECK_EQ(regs[5], 0x12000000u);         // r9
    BT_CHECK_EQ(regs[9], sp);                  // the stack pointer, also returned
    BT_CHECK(sp <= (uint32_t)(uintptr_t)regs); // the array lies in the scanned range
}

BOARD_TEST(pointer_only_in_a_register_survives_an_allocation_that_collects) {
    fresh_heap();
    uintptr_t in_r8 = alloc_hidden();
    uintptr_t dropped = alloc_hidden();
    fill_heap_with_garbage();
    gc_info_t info;
    gc_info(&info);
    BT_CHECK_EQ(info.free, 0u);
    scrub_stack();
    void *got = alloc_with_pointer_in_r8(in_r8);
    BT_CHECK(got == (void *)(dropped - 1)); // the collection freed it, first fit reused it
    BT_CHECK(live(in_r8));
    BT_CHECK(KO_STATE_MEM(area).next == nullptr); // collected, not grown
}

BOARD_TEST(pointer_only_in_a_register_survives) {
    fresh_heap();
    uintptr_t in_r8 = alloc_hidden();
    uintptr_t dropped = alloc_hidden();
    scrub_stack();
    collect_with_pointer_in_r8(in_r8);
    BT_CHECK(live(in_r8));
    BT_CHECK(!live(dropped));

    uintptr_t in_r7 = alloc_hidden();
    scrub_stack();
    collect_with_pointer_in_r7(in_r7);
    BT_CHECK(live(in_r7));
    BT_CHECK(!live(in_r8));
}

__attribute__((noinline)) uintptr_t build_chain(size_t n, void **head_out) {
    void **head = nullptr;
    for (size_t i = 0; i < n; i++) {
        void **node = (void **)gc_alloc(16, 0);
        node[1] = head;
        head = node;
    }
    *head_out = head;
    return hide(head);
}

BOARD_TEST(stack_word_keeps_a_long_chain_alive) {
    fresh_heap();
    void *volatile head;
    build_chain(200, (void **)&head);
    for (int i = 0; i < 50; i++) {
        alloc_hidden(); // garbage
    }
    scrub_stack();
    gc_collect();
    gc_info_t info;
    gc_info(&info);
    BT_CHECK_EQ(info.used, 200u * 16);
    size_t n = 0;
    for (void **p = (void **)head; p != nullptr; p = (void **)p[1]) {
        n++;
    }
    BT_CHECK_EQ(n, 200u);
}

namespace {
uint64_t subticks_now() {
    uint8_t sub;
    uint64_t ticks = port_get_raw_ticks(&sub);
    return ticks * 32 + sub;
}

// One subtick is 1/32768 s, and the virtual clock runs 100 million instructions a second.
uint32_t instructions_per(uint64_t subticks, uint32_t n) {
    return (uint32_t)(subticks * 100000000ull / 32768 / n);
}
} // namespace

BOARD_TEST(cost_of_allocation_and_collection) {
    fresh_heap();
    const uint32_t n_alloc = 20000;
    uint64_t t0 = subticks_now();
    for (uint32_t i = 0; i < n_alloc; i++) {
        gc_alloc(16, 0); // garbage: the heap fills and collects about every 496 requests
    }
    uint64_t t1 = subticks_now();
    board_test_print("    one-block allocation, collections included: ");
    board_test_print_hex(instructions_per(t1 - t0, n_alloc));
    board_test_print(" instructions (hex)\r\n");

    {
        fresh_heap();
        const uint32_t m = 200;
        uint64_t a = subticks_now();
        for (uint32_t i = 0; i < m; i++) {
            gc_collect();
        }
        uint64_t b = subticks_now();
        board_test_print("    collection of an empty heap: ");
        board_test_print_hex(instructions_per(b - a, m));
        board_test_print(" instructions (hex)\r\n");
    }
    void *volatile head;
    build_chain(160, (void **)&head);
    const uint32_t n_collect = 200;
    t0 = subticks_now();
    for (uint32_t i = 0; i < n_collect; i++) {
        gc_collect();
    }
    t1 = subticks_now();
    board_test_print("    collection with 160 live blocks of 496: ");
    board_test_print_hex(instructions_per(t1 - t0, n_collect));
    board_test_print(" instructions (hex)\r\n");
    BT_CHECK(head != nullptr);
}
