// Interpreter core set-up for the on-board tests: the heap, value stack, interned strings and
// stack guard that an interpreter pass sets up, without the runtime, and a print sink that
// collects text into a fixed buffer (no allocation, so it works with the heap in any state).
#pragma once

#include <cstddef>
#include <cstdint>

#include "py/gc.h"
#include "py/koconfig.h"
#include "py/obj.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port.h"
#include "supervisor/shared/stack.h"

inline uint8_t *board_core_heap;
alignas(8) inline uint8_t board_core_pystack[KESTRELFS_PYSTACK_SIZE];

// Starts the core afresh on heap[0, size), forgetting every handler a test left behind.
inline void board_core_up(uint8_t *heap, size_t size) {
    stack_init();
    ko_stack_set_top(port_stack_get_top());
    ko_stack_set_limit(KESTRELFS_DEFAULT_STACK_SIZE);
    ko_pystack_init(board_core_pystack, board_core_pystack + sizeof(board_core_pystack));
    gc_init(heap, heap + size);
    qstr_init();
    KO_STATE_THREAD(nlr_top) = nullptr;
    KO_STATE_THREAD(nlr_jump_callback_top) = nullptr;
}

// The same on the first heap area an interpreter pass uses, taken from the port heap once.
inline void board_core_up() {
    if (board_core_heap == nullptr) {
        port_heap_init();
        board_core_heap = static_cast<uint8_t *>(port_malloc(KESTRELFS_HEAP_START_SIZE, false));
    }
    board_core_up(board_core_heap, KESTRELFS_HEAP_START_SIZE);
}

inline void board_core_down() {
    gc_deinit();
}

// Printed text, cut at the buffer's end and always terminated.
inline char board_text[160];
inline size_t board_text_len;
inline void board_text_add(void *, const char *str, size_t len) {
    while (len-- && board_text_len + 1 < sizeof(board_text)) {
        board_text[board_text_len++] = *str++;
    }
    board_text[board_text_len] = 0;
}
inline const ko_print_t board_text_print = {nullptr, board_text_add};

// Empties the buffer, then prints o in the given kind into it.
inline const char *board_text_of(ko_obj_t o, ko_print_kind_t kind) {
    board_text_len = 0;
    board_text[0] = 0;
    ko_obj_print_helper(&board_text_print, o, kind);
    return board_text;
}
