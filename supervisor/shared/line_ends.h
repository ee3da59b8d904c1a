// Console line-end conversion: a "\n" not directly preceded by "\r" in the same text gets a
// "\r" written before it. The text is passed on in runs: a run ends just before a "\n" that
// needs a "\r" (the "\r" goes out on its own and the "\n" starts the next run) or at the end.
// Already converted text passes unchanged, so converting twice is harmless.
#pragma once

#include <cstddef>

template <typename Write> void line_ends_convert(const char *text, size_t len, Write &&write) {
    size_t run = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            if (i > run) write(text + run, i - run);
            write("\r", 1);
            run = i;
        }
    }
    if (len > run) write(text + run, len - run);
}
