// Fuzz target for the friendly prompt and its line editor: arbitrary console bytes (printable
// text, control keys, escape sequences, UTF-8 fragments, paste mode) typed at ">>> ". See
// console_fuzz.h for what counts as a finding.
#include "console_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    console_fuzz::run(data, size, false);
    return 0;
}
