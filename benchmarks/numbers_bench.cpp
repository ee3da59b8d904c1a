// Benchmark of the slow paths of numbers on the native port: thousand-digit products, text
// conversions both ways, long division, and float repr. Prints time per operation; it is not a
// test and checks only that the results are consistent. The on-board counterpart, with
// instruction counts, is tests/board/numbers_test.cpp.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/mpz.h"
#include "py/nlr.h"

namespace {

alignas(16) uint8_t heap[1 << 20];

template <typename Fn> void bench(const char *what, int reps, Fn f) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i) {
        f();
    }
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / reps;
    printf("%-44s %10.2f us\n", what, us);
}

} // namespace

int main() {
    gc_init(heap, heap + sizeof(heap));
    static char text[4200];
    for (int i = 0; i < 1000; ++i) {
        text[i] = (char)('1' + (i * 7 + i / 13) % 9);
    }
    mpz_t a, b, p, q, r;
    mpz_init_zero(&a);
    mpz_init_zero(&b);
    mpz_init_zero(&p);
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    bench("parse 1000 decimal digits", 2000, [&] { mpz_set_from_str(&a, text, 1000, false, 10); });
    text[0] = '9';
    mpz_set_from_str(&b, text, 1000, false, 10);
    bench("1000 x 1000 digit product", 2000, [&] { mpz_mul_inpl(&p, &a, &b); });
    size_t len = 0;
    bench("1999-digit product to decimal text", 200,
          [&] { len = mpz_as_str_inpl(&p, 10, "", 'a', 0, text); });
    bench("1999-digit product to hex text", 2000,
          [&] { mpz_as_str_inpl(&p, 16, "0x", 'a', 0, text); });
    bench("2000 by 1000 digit division", 1000, [&] { mpz_divmod_inpl(&q, &r, &p, &b); });
    bool ok = len >= 1999 && mpz_cmp(&q, &a) == 0 && mpz_is_zero(&r);
    mpz_t x;
    mpz_init_zero(&x);
    mpz_t seven;
    mpz_init_from_int(&seven, 7);
    mpz_t e;
    mpz_init_from_int(&e, 1000);
    bench("7 ** 1000", 1000, [&] { mpz_pow_inpl(&x, &seven, &e); });

    char buf[40];
    const float values[] = {0.1f, 1.0f / 3.0f, 3.14159274f, 123456.789f, 1e-40f, 6.02e23f};
    bench("float repr (6 values)", 20000, [&] {
        for (float f : values) {
            ko_format_float(f, buf, 33, 'g', KO_FLOAT_REPR_PREC, 0);
        }
    });
    printf("results consistent: %s\n", ok ? "yes" : "NO");
    return ok ? 0 : 1;
}
