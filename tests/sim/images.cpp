// Small board images that exercise the simulator itself. One source, one image per behaviour:
// the build compiles this file once for each SIM_IMAGE_* name listed in tests/sim/check.py.
#include <cstdint>

#include "supervisor/port.h"

namespace {

volatile uint32_t *const uart_data = reinterpret_cast<volatile uint32_t *>(0x40000004);

[[maybe_unused]] void put(const char *s) {
    while (*s)
        *uart_data = (uint8_t)*s++;
}

[[noreturn, maybe_unused]] void end_run(uint32_t status) {
    register uint32_t r0 __asm__("r0") = status;
    for (;;)
        __asm__ volatile("bkpt 0" : : "r"(r0));
}

// A pointer to a fixed address that the compiler cannot reason about (it would flag or trap
// accesses it can prove are outside any object).
[[maybe_unused]] volatile uint32_t *at(uint32_t address) {
    volatile uint32_t *p;
    __asm__("" : "=l"(p) : "0"(address));
    return p;
}

} // namespace

extern "C" int main(void) {
#if defined(SIM_IMAGE_unmapped_read)
    uint32_t v = *at(0x30000000);
    end_run(v);
#elif defined(SIM_IMAGE_unaligned)
    // A word load from an address that is not a multiple of 4: the chip faults.
    uint32_t v = *at(0x20000002);
    put("performed\n");
    end_run(v == 0xffffffffu ? 1 : 0);
#elif defined(SIM_IMAGE_sp_low_bits)
    // sp written with its low bits set: the chip keeps them zero (libunicorn keeps them). The
    // exit status is 10 plus the low bits read back.
    uint32_t sp, low;
    __asm__ volatile("mov %0, sp" : "=l"(sp));
    uint32_t odd = sp + 2;
    __asm__ volatile("mov sp, %1\n mov %0, sp\n mov sp, %2"
                     : "=&l"(low)
                     : "l"(odd), "l"(sp)
                     : "memory");
    end_run(10 + (low & 3));
#elif defined(SIM_IMAGE_code_write)
    *at(0x100) = 0xdeadbeef;
    end_run(0);
#elif defined(SIM_IMAGE_undefined)
    __asm__ volatile("udf #7");
    end_run(0);
#elif defined(SIM_IMAGE_svc)
    // An exception with no handler: on the chip this locks the processor up.
    __asm__ volatile("svc #1");
    end_run(0);
#elif defined(SIM_IMAGE_stack_overflow)
    // Running the stack below RAM ends in an access to unmapped memory.
    volatile uint32_t *p = at(0x20000000);
    __asm__ volatile("mov sp, %0\n push {r0-r7}" : : "l"(p) : "memory");
    end_run(0);
#elif defined(SIM_IMAGE_halt)
    put("halting\n");
    reset_cpu();
#elif defined(SIM_IMAGE_exit_status)
    put("bye\n");
    end_run(7);
#elif defined(SIM_IMAGE_flash_counter)
    // Counts runs in the first flash byte: a fresh image reads 0xFF.
    volatile uint8_t *flash = port_internal_flash_base();
    uint8_t n = flash[0] == 0xff ? 1 : (uint8_t)(flash[0] + 1);
    flash[0] = n;
    flash[512 * 1024 - 1] = 0x5a; // the last byte is in the image too
    char msg[] = "run 0\n";
    msg[4] = (char)('0' + n % 10);
    put(msg);
    end_run(0);
#elif defined(SIM_IMAGE_crc)
    // A mixed load: table look-ups, shifts, loads and stores over 16 KiB of RAM, repeated.
    static uint32_t table[256];
    static uint8_t data[16384];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint32_t crc = 0xffffffffu;
    for (int round = 0; round < 64; ++round) {
        for (uint32_t i = 0; i < sizeof data; ++i) {
            crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
            data[i] = (uint8_t)crc;
        }
    }
    end_run(crc == 0 ? 1 : 0);
#elif defined(SIM_IMAGE_spin)
    for (;;)
        __asm__ volatile("nop");
#elif defined(SIM_IMAGE_echo)
    // Echoes the console input; the simulator ends the run when the input is used up.
    for (;;) {
        uint32_t c = *uart_data;
        if (c != 0xffffffffu) *uart_data = c;
    }
#elif defined(SIM_IMAGE_wait_one_second)
    // One second of board time by polling the tick counter, as the boot's safe-mode wait does.
    volatile uint32_t *ticks = reinterpret_cast<volatile uint32_t *>(0x40001000);
    uint32_t start = *ticks;
    while (*ticks - start < 32768) {
    }
    put("waited\n");
    end_run(0);
#elif defined(SIM_IMAGE_stop)
    // The port's stop for good (a second crash in safe mode): not a reset request.
    put("stopping\n");
    port_halt();
#elif defined(SIM_IMAGE_reset_count)
    // Counts its boots in the saved word, which a reset keeps: asks for a reset twice, then
    // spins without looking at the console (only the simulator's keys can end or reset it).
    uint32_t n = (port_get_saved_word() & 0xff) + 1;
    port_set_saved_word(n);
    char msg[] = "boot 0\n";
    msg[5] = (char)('0' + n % 10);
    put(msg);
    if (n < 3) reset_cpu();
    for (;;)
        __asm__ volatile("nop");
#else
#error "unknown simulator test image"
#endif
}
