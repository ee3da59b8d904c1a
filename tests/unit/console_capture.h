// Test helper: runs code with the native port's console output sent to a temporary file and
// returns the bytes that reached it (what a terminal on the board's UART would receive).
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

#include "host_console.h"

template <typename F> std::string console_output_of(F &&f) {
    host_console_flush();
    std::fflush(stdout);
    FILE *tmp = std::tmpfile();
    int saved = dup(1);
    dup2(fileno(tmp), 1);
    f();
    host_console_flush();
    dup2(saved, 1);
    close(saved);
    std::string out;
    std::rewind(tmp);
    for (int c; (c = std::fgetc(tmp)) != EOF;)
        out += (char)c;
    std::fclose(tmp);
    return out;
}
