// The C library's printf family on the ko_printf engine, so the firmware links no other
// printf. The host build keeps the host's own (the test framework needs its full formats).

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "py/print.h"

// A sink over a caller's buffer: copies what fits, drops the rest, counts everything.
struct strn_print_env_t {
    char *cur;
    size_t remain;
};

static void strn_print_strn(void *data, const char *str, size_t len) {
    strn_print_env_t *env = (strn_print_env_t *)data;
    size_t n = len < env->remain ? len : env->remain;
    if (n != 0) {
        memcpy(env->cur, str, n);
    }
    env->cur += n;
    env->remain -= n;
}

int ko_vsnprintf(char *str, size_t size, const char *fmt, va_list ap) {
    strn_print_env_t env = {str, size};
    ko_print_t print = {&env, strn_print_strn};
    int len = ko_vprintf(&print, fmt, ap);
    if (size > 0) {
        if (env.remain == 0) {
            env.cur[-1] = '\0'; // filled completely: the terminator replaces the last byte
        } else {
            env.cur[0] = '\0';
        }
    }
    return len;
}

int ko_snprintf(char *str, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ko_vsnprintf(str, size, fmt, ap);
    va_end(ap);
    return ret;
}

#if !defined(KESTREL_NATIVE)

extern "C" int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ko_vprintf(&ko_plat_print, fmt, ap);
    va_end(ap);
    return ret;
}

extern "C" int vprintf(const char *fmt, va_list ap) {
    return ko_vprintf(&ko_plat_print, fmt, ap);
}

extern "C" int vsnprintf(char *str, size_t size, const char *fmt, va_list ap) {
    return ko_vsnprintf(str, size, fmt, ap);
}

extern "C" int snprintf(char *str, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int ret = ko_vsnprintf(str, size, fmt, ap);
    va_end(ap);
    return ret;
}

#endif
