// Reset entry and vector table of the board. The table holds only the initial stack pointer and
// the reset entry: the board has no interrupt handlers.
#include <cstdint>

extern "C" {
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[], _stack_top[];
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);
[[noreturn]] void Reset_Handler(void);
int main(void);
}

using vector_t = void (*)(void);

__attribute__((section(".vectors"), used)) const vector_t board_vectors[17] = {
    reinterpret_cast<vector_t>(_stack_top),
    Reset_Handler,
};

// Runs before any static data is valid: only registers and the linker's symbols may be used.
// The loops are written word by word so that no library routine is needed.
extern "C" [[noreturn]] __attribute__((optimize("no-tree-loop-distribute-patterns"))) void
Reset_Handler(void) {
    for (uint32_t *src = _sidata, *dst = _sdata; dst < _edata;)
        *dst++ = *src++;
    for (uint32_t *dst = _sbss; dst < _ebss;)
        *dst++ = 0;
    for (vector_t *f = __init_array_start; f < __init_array_end; ++f)
        (*f)();
    main();
    for (;;) {
    }
}
