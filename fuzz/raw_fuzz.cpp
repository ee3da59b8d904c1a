// Fuzz target for the raw prompt and its raw-paste transfer: arbitrary bytes a host program
// sends after entering the raw prompt (blocks ended by Ctrl-D, the raw-paste request
// Ctrl-E 'A' Ctrl-A and its data, Ctrl-C, Ctrl-B). See console_fuzz.h for what counts as a
// finding.
#include "console_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    console_fuzz::run(data, size, true);
    return 0;
}
