// Collection of the start-up report. The builder is made with 512 bytes of room and the report
// never grows past 512 bytes, so appending is a plain copy: no allocation while printing.
#include "supervisor/shared/boot_output.h"

#include <cstring>

#include "py/misc.h"
#include "supervisor/shared/translate.h"

vstr_t *boot_output;

namespace {
void append(vstr_t *v, const char *str, size_t len) {
    if (len > v->alloc - v->len)
        len = v->alloc - v->len; // a builder made too small: keep what fits
    std::memcpy(v->buf + v->len, str, len);
    v->len += len;
}
} // namespace

void boot_output_capture(const char *str, size_t len) {
    vstr_t *v = boot_output;
    if (!v) return;
    ko_rom_error_text_t marker = KO_ERROR_TEXT("[truncated due to length]");
    boot_output_step step = boot_output_plan(v->len, len, decompress_length(marker));
    append(v, str, step.take);
    if (step.truncate) {
        char text[32];
        decompress(marker, text);
        append(v, text, marker->data);
        append(v, "\n", 1);
        boot_output = nullptr;
    }
}
