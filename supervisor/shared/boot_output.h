// The start-up report: while boot.py runs, everything written to the console is also collected
// (into `boot_output`, a string builder on the collected heap) for /boot_out.txt. The report
// is capped at 512 bytes: output that does not fit is replaced by "[truncated due to length]"
// and a "\n", which end the report at exactly 512 bytes.
#pragma once

#include <cstddef>

struct vstr_t;

constexpr size_t boot_output_limit = 512;

// The report being collected (made with boot_output_limit bytes of room), or NULL.
extern vstr_t *boot_output;

// How a write of `len` bytes joins a report already holding `collected` bytes.
struct boot_output_step {
    size_t take;   // bytes of the write to append
    bool truncate; // then append the truncation text and "\n" and stop collecting
};

// `marker_room` is decompress_length of the truncation text (its length + 1: the "\n").
constexpr boot_output_step boot_output_plan(size_t collected, size_t len, size_t marker_room) {
    size_t room = boot_output_limit - marker_room;
    if (collected + len <= room) return {len, false};
    return {collected < room ? room - collected : 0, true};
}

// Appends one console write to the report being collected, if any.
void boot_output_capture(const char *str, size_t len);
