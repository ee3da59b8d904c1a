// memset for the board: the C library's size-optimised one stores a byte at a time, and the
// heap zeroes every allocation with it. Aligned stretches are filled a word at a time here.
#include <cstddef>
#include <cstdint>

extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void *
memset(void *dest, int c, size_t n) {
    uint8_t *p = (uint8_t *)dest;
    uint8_t b = (uint8_t)c;
    while (n > 0 && ((uintptr_t)p & 3) != 0) {
        *p++ = b;
        --n;
    }
    uint32_t w = b * 0x01010101u;
    uint32_t *q = (uint32_t *)p;
    for (; n >= 16; n -= 16) {
        q[0] = w;
        q[1] = w;
        q[2] = w;
        q[3] = w;
        q += 4;
    }
    for (; n >= 4; n -= 4) {
        *q++ = w;
    }
    p = (uint8_t *)q;
    while (n > 0) {
        *p++ = b;
        --n;
    }
    return dest;
}
