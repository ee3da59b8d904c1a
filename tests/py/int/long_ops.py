# Products and floor divisions of long integers of many sizes and shapes (random, all ones, a
# power of two, divisors whose top digits make the quotient estimates too large), checked
# against each other and summarised modulo a prime.
seed = 987


def rand_bits(bits):
    global seed
    v = 0
    for _ in range(0, bits, 30):
        seed = (seed * 1103515245 + 12345) % 2147483648
        v = (v << 30) | (seed >> 1)
    return v >> (-bits % 30) | (1 << (bits - 1))


P = 1000000007
sizes = [17, 33, 64, 95, 96, 97, 112, 128, 160, 193, 250, 500, 1000, 2100]
for a_bits in sizes:
    for b_bits in (17, 96, 97, 128, 161, 500, 1100):
        a = rand_bits(a_bits)
        b = rand_bits(b_bits)
        for x, y in ((a, b), (-a, b), (a, -b), ((1 << a_bits) - 1, b), (a, (1 << b_bits) - 1),
                     (a * b + b - 1, b), ((b << 64) - 1, b | ((1 << (b_bits - 16)) - 1))):
            p = x * y
            q, r = divmod(x, y)
            ok = q * y + r == x and (r == 0 or (r < 0) == (y < 0)) and abs(r) < abs(y)
            print(a_bits, b_bits, p % P, q % P, r % P, ok, p // y == x)
