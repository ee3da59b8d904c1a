// Console line-end conversion: a "\n" not directly preceded by "\r" gets a "\r" written before
// it. The text is passed on in runs: a run ends just before a "\n" that needs a "\r" (the "\r"
// goes out on its own and the "\n" starts the next run) or at the end.
//
// `prev_cr` says whether the byte written just before this text was a "\r". The cooked layer
// converts each text on its own (false); the UART writer at the bottom passes what it last
// sent, so that a "\n" arriving in the call after its "\r" is not given a second one and
// already converted text passes unchanged.
#pragma once

#include <cstddef>

template <typename Write>
void line_ends_convert(const char *text, size_t len, Write &&write, bool prev_cr = false) {
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n' && !(i == 0 ? prev_cr : text[i - 1] == '\r')) {
            if (i > run) write(text + run, i - run);
            write("\r", 1);
            run = i;
        }
    }
    if (len > run) write(text + run, len - run);
}
