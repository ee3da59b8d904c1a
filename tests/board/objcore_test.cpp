// The object core on the board itself (ARMv6-M Thumb): non-local return must restore r4-r11 and
// sp exactly, the collector must find pointers held only in low or high registers, and runaway
// recursion must be caught while the stack guard is still intact; interning and traceback
// printing run as on the host.
#include "board_core.h"
#include "board_test.h"

#include <cstring>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/stack.h"

namespace {

const char *exc_text(ko_obj_t exc) {
    return board_text_of(exc, PRINT_EXC);
}

} // namespace

// Sets every callee-saved register to a new value and jumps.
extern "C" __attribute__((noinline, used)) void objcore_clobber_and_jump(void) {
    __asm__ volatile("movs r4, #1\n movs r5, #2\n movs r6, #3\n movs r7, #4\n"
                     "mov r8, r4\n mov r9, r5\n mov r10, r6\n mov r11, r7\n" ::
                         : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11");
    nlr_jump((void *)0x5a);
}

// objcore_registers_across_jump(nlr, out): loads r4-r11 with known patterns, calls nlr_push,
// jumps from a function that clobbers them, and stores what nlr_push's second return left in
// r4-r11 (out[0..7]), sp (out[8]), the result (out[9]) and sp at the call (out[10]).
extern "C" __attribute__((naked)) void objcore_registers_across_jump(nlr_buf_t *, uint32_t *) {
    __asm__ volatile(
        "push {r4-r7, lr}\n"
        "mov r4, r8\n mov r5, r9\n mov r6, r10\n mov r7, r11\n push {r4-r7}\n"
        "push {r0, r1}\n"
        "mov r2, sp\n str r2, [r1, #40]\n"
        "ldr r4, 1f\n mov r8, r4\n ldr r4, 2f\n mov r9, r4\n"
        "ldr r4, 3f\n mov r10, r4\n ldr r4, 4f\n mov r11, r4\n"
        "ldr r4, 5f\n ldr r5, 6f\n ldr r6, 7f\n ldr r7, 8f\n"
        "bl nlr_push\n"
        "cmp r0, #0\n"
        "bne 9f\n"
        "bl objcore_clobber_and_jump\n"
        "9:\n"
        "ldr r1, [sp, #4]\n"
        "str r0, [r1, #36]\n"
        "str r4, [r1, #0]\n str r5, [r1, #4]\n str r6, [r1, #8]\n str r7, [r1, #12]\n"
        "mov r2, r8\n str r2, [r1, #16]\n mov r2, r9\n str r2, [r1, #20]\n"
        "mov r2, r10\n str r2, [r1, #24]\n mov r2, r11\n str r2, [r1, #28]\n"
        "mov r2, sp\n str r2, [r1, #32]\n"
        "add sp, #8\n"
        "pop {r4-r7}\n mov r8, r4\n mov r9, r5\n mov r10, r6\n mov r11, r7\n"
        "pop {r4-r7, pc}\n"
        ".align 2\n"
        "1: .word 0x88888888\n2: .word 0x99999999\n3: .word 0xaaaaaaaa\n4: .word 0xbbbbbbbb\n"
        "5: .word 0x44444444\n6: .word 0x55555555\n7: .word 0x66666666\n8: .word 0x77777777\n");
}

BOARD_TEST(nlr_restores_every_callee_saved_register_and_sp) {
    board_core_up();
    nlr_buf_t nlr;
    uint32_t out[11] = {};
    objcore_registers_across_jump(&nlr, out);
    const uint32_t expect[8] = {0x44444444, 0x55555555, 0x66666666, 0x77777777,
                                0x88888888, 0x99999999, 0xaaaaaaaa, 0xbbbbbbbb};
    for (int i = 0; i < 8; i++)
        BT_CHECK_EQ(out[i], expect[i]);
    BT_CHECK_EQ(out[8], out[10]);
    BT_CHECK_EQ(out[9], 1u);
    BT_CHECK_EQ(nlr.ret_val, (void *)0x5a);
    BT_CHECK(KO_STATE_THREAD(nlr_top) == nullptr);
    board_core_down();
}

namespace {

int callback_order[4];
int callbacks_run;
struct numbered_node_t {
    nlr_jump_callback_node_t node;
    int number;
};
void note_callback(void *ctx) {
    callback_order[callbacks_run++] = ((numbered_node_t *)ctx)->number;
}

__attribute__((noinline)) void nest_and_raise(int n) {
    numbered_node_t node = {{nullptr, nullptr}, n};
    nlr_push_jump_callback(&node.node, note_callback);
    ko_pystack_alloc(40);
    if (n > 100) return; // never: keeps the compiler from calling this endless
    if (n < 3) nest_and_raise(n + 1);
    ko_raise_msg_varg(&ko_type_ValueError, KO_ERROR_TEXT("deep %d"), n);
}

} // namespace

BOARD_TEST(nlr_unwinds_callbacks_and_value_stack_from_deep_frames) {
    board_core_up();
    callbacks_run = 0;
    numbered_node_t outside = {{nullptr, nullptr}, 9};
    nlr_push_jump_callback(&outside.node, note_callback);
    uint8_t *pystack_before = KO_STATE_THREAD(pystack_cur);
    nlr_buf_t nlr;
    ko_obj_t exc = KO_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        nest_and_raise(1);
        nlr_pop();
    } else {
        exc = (ko_obj_t)nlr.ret_val;
    }
    BT_CHECK_EQ(callbacks_run, 3);
    BT_CHECK_EQ(callback_order[0], 3);
    BT_CHECK_EQ(callback_order[2], 1);
    BT_CHECK(KO_STATE_THREAD(nlr_jump_callback_top) == &outside.node);
    BT_CHECK(KO_STATE_THREAD(pystack_cur) == pystack_before);
    BT_CHECK(strcmp(exc_text(exc), "ValueError: deep 3") == 0);
    nlr_pop_jump_callback(false);
    board_core_down();
}

// keep_in_registers_and_collect(h0, h1, h2, out): un-hides three pointers (given as address + 1,
// which keeps nothing alive) into r4, r8 and r11 only, clears the scratch registers, collects,
// and stores the three registers into out.
extern "C" __attribute__((noinline, used)) void objcore_collect(void) {
    gc_collect();
}

extern "C" __attribute__((naked)) void
objcore_keep_in_registers_and_collect(uintptr_t, uintptr_t, uintptr_t, uintptr_t *) {
    __asm__ volatile(
        "push {r4-r7, lr}\n"
        "mov r4, r8\n mov r5, r9\n mov r6, r10\n mov r7, r11\n push {r4-r7}\n"
        "push {r2, r3}\n"
        "sub r0, #1\n sub r1, #1\n sub r2, #1\n" // flag-setting 16-bit forms
        "mov r4, r0\n mov r8, r1\n mov r11, r2\n"
        "movs r0, #0\n movs r1, #0\n movs r2, #0\n movs r3, #0\n mov r12, r0\n"
        "bl objcore_collect\n"
        "pop {r2, r3}\n"
        "str r4, [r3, #0]\n mov r0, r8\n str r0, [r3, #4]\n mov r0, r11\n str r0, [r3, #8]\n"
        "pop {r4-r7}\n mov r8, r4\n mov r9, r5\n mov r10, r6\n mov r11, r7\n"
        "pop {r4-r7, pc}\n");
}

namespace {

uintptr_t hidden[4];

__attribute__((noinline)) void allocate_hidden() {
    for (auto &h : hidden)
        h = (uintptr_t)m_malloc(48) + 1;
}

// Dead frames below the current one may still hold copies of the pointers.
__attribute__((noinline)) void scrub_stack() {
    volatile uint32_t junk[256];
    for (auto &w : junk)
        w = 0;
}

bool live(uintptr_t h) {
    return gc_nbytes((void *)(h - 1)) != 0;
}

} // namespace

BOARD_TEST(gc_finds_pointers_held_only_in_registers) {
    board_core_up();
    allocate_hidden();
    scrub_stack();
    uintptr_t out[3] = {};
    objcore_keep_in_registers_and_collect(hidden[0], hidden[1], hidden[2], out);
    BT_CHECK(live(hidden[0]));  // r4
    BT_CHECK(live(hidden[1]));  // r8
    BT_CHECK(live(hidden[2]));  // r11
    BT_CHECK(!live(hidden[3])); // referenced by nothing
    BT_CHECK_EQ(out[0], hidden[0] - 1);
    BT_CHECK_EQ(out[2], hidden[2] - 1);
    board_core_down();
}

namespace {

__attribute__((noinline)) int recurse(int depth) {
    volatile uint32_t frame[8];
    frame[0] = (uint32_t)depth;
    if (depth < 0) return 0; // never: keeps the compiler from calling this endless
    ko_cstack_check();
    return recurse(depth + 1) + (int)frame[0];
}

} // namespace

namespace {

// Paints the unused stack below the caller's frame, so that the deepest use can be found later.
constexpr uint32_t paint = 0xdeadbeef;
__attribute__((noinline)) void paint_stack() {
    volatile uint32_t here = 0;
    for (volatile uint32_t *p = port_stack_get_limit() + 1; p < &here - 64; p++)
        *p = paint;
}
uint32_t deepest_use() {
    uint32_t *p = port_stack_get_limit() + 1;
    while (*p == paint)
        p++;
    return (uint32_t)((uint8_t *)port_stack_get_top() - (uint8_t *)p);
}

} // namespace

BOARD_TEST(recursion_is_caught_before_the_stack_guard) {
    board_core_up();
    BT_CHECK(stack_ok());
    paint_stack();
    nlr_buf_t nlr;
    ko_obj_t exc = KO_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        recurse(0);
        nlr_pop();
    } else {
        exc = (ko_obj_t)nlr.ret_val;
    }
    uint32_t deepest = deepest_use();
    BT_CHECK(stack_ok());
    BT_CHECK(strcmp(exc_text(exc), "RuntimeError: maximum recursion depth exceeded") == 0);
    // Creating and raising the error fits in the margin kept below the limit.
    BT_CHECK(deepest > KESTRELFS_DEFAULT_STACK_SIZE);
    BT_CHECK(deepest < KESTRELFS_DEFAULT_STACK_SIZE + KESTRELFS_EXCEPTION_STACK_SIZE);
    board_test_print("  margin used by the raise: 0x");
    board_test_print_hex(deepest - KESTRELFS_DEFAULT_STACK_SIZE);
    board_test_print(" bytes\r\n");
    // The interpreter carries on: the check passes again at once.
    BT_CHECK(ko_stack_usage() < 1024);
    board_core_down();
}

BOARD_TEST(interning_and_tracebacks_on_the_board) {
    board_core_up();
    nlr_buf_t nlr;
    qstr first = KO_QSTRnull, last = KO_QSTRnull;
    char name[8] = "name_00";
    if (nlr_push(&nlr) == 0) {
        for (int i = 0; i < 25; i++) { // past the first run-time pool of 20
            name[5] = (char)('0' + i / 10);
            name[6] = (char)('0' + i % 10);
            qstr q = qstr_from_str(name);
            if (i == 0) first = q;
            last = q;
        }
        nlr_pop();
    }
    BT_CHECK_EQ(first, (qstr)KO_QSTRnumber_of);
    BT_CHECK_EQ(last, (qstr)KO_QSTRnumber_of + 24);
    BT_CHECK_EQ(KO_STATE_VM(last_pool)->alloc, 40u);
    BT_CHECK_EQ(qstr_find_strn("name_07", 7), (qstr)KO_QSTRnumber_of + 7);
    BT_CHECK_EQ(qstr_find_strn("supervisor", 10), (qstr)KO_QSTR_supervisor);
    BT_CHECK_EQ(qstr_find_strn("{:#b}", 5), (qstr)KO_QSTR__brace_open__colon__hash_b_brace_close_);

    ko_obj_t exc = KO_OBJ_NULL;
    if (nlr_push(&nlr) == 0) {
        ko_raise_msg(&ko_type_KeyError, KO_ERROR_TEXT("no such key"));
    } else {
        exc = (ko_obj_t)nlr.ret_val;
    }
    ko_obj_exception_add_traceback(exc, KO_QSTR__lt_stdin_gt_, 2, KO_QSTR_main);
    ko_obj_exception_add_traceback(exc, KO_QSTR__lt_stdin_gt_, 5, KO_QSTRnull);
    board_text_len = 0;
    ko_obj_print_exception(&board_text_print, exc);
    BT_CHECK(strcmp(board_text,
                    "Traceback (most recent call last):\n  File \"<stdin>\", line 5\n"
                    "  File \"<stdin>\", line 2, in main\nKeyError: no such key\n") == 0);
    board_core_down();
}
