// Print sinks and formatted printing. A sink is a data pointer and a function that accepts a run of
// bytes; the console, growable strings, fixed buffers and counters are all sinks, so every print
// slot writes to any destination.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "py/koconfig.h"
#include "py/misc.h"

#define PF_FLAG_LEFT_ADJUST       (0x001)
#define PF_FLAG_SHOW_SIGN         (0x002)
#define PF_FLAG_SPACE_SIGN        (0x004)
#define PF_FLAG_SHOW_PREFIX       (0x008)
#define PF_FLAG_PAD_AFTER_SIGN    (0x010)
#define PF_FLAG_CENTER_ADJUST     (0x020)
#define PF_FLAG_ADD_PERCENT       (0x040)
#define PF_FLAG_SHOW_OCTAL_LETTER (0x080)
#define PF_FLAG_ALWAYS_DECIMAL    (0x100)
#define PF_FLAG_SEP_POS           (9) // thousands separator character in bits 9 to 16

typedef void (*ko_print_strn_t)(void *data, const char *str, size_t len);

struct ko_print_t {
    void *data;
    ko_print_strn_t print_strn;
};

// A sink with the separators used when printing containers.
struct ko_print_ext_t {
    ko_print_t base;
    const char *item_separator;
    const char *key_separator;
};

#define KO_PRINT_GET_EXT(print) ((ko_print_ext_t *)print)

// The console: cooked output (newlines become CR LF).
extern const ko_print_t ko_plat_print;
// The console's cooked output ("\n" becomes "\r\n"), which ko_plat_print writes through.
void ko_hal_stdout_tx_strn_cooked(const char *str, size_t len);
// Console output that is not echoed into the boot report capture.
extern const ko_print_t ko_sys_stdout_print;

typedef void *ko_obj_t;

int ko_print_str(const ko_print_t *print, const char *str);
int ko_print_strn(const ko_print_t *print, const char *str, size_t len, unsigned int flags, char fill,
                  int width);
int ko_print_float(const ko_print_t *print, ko_float_t f, char fmt, unsigned int flags, char fill,
                   int width, int prec);
int ko_print_ko_int(const ko_print_t *print, ko_obj_t x, unsigned int base, int base_char,
                    unsigned int flags, char fill, int width, int prec);

int ko_printf(const ko_print_t *print, const char *fmt, ...);
int ko_vprintf(const ko_print_t *print, const char *fmt, va_list args);
int ko_cprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, ...);
int ko_vcprintf(const ko_print_t *print, ko_rom_error_text_t compressed_fmt, va_list args);

// Formatting into a caller's buffer of `size` bytes (py/printf.cpp): what does not fit is
// dropped, the text is always NUL-terminated when size > 0, and the result is the length the
// whole text would have had. The firmware's vsnprintf and snprintf are these.
int ko_vsnprintf(char *str, size_t size, const char *fmt, va_list ap);
int ko_snprintf(char *str, size_t size, const char *fmt, ...);

// A sink that only counts bytes: data points to a size_t.
void ko_print_count_strn(void *data, const char *str, size_t len);
