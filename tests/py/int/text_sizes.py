# Decimal text of integers of many sizes, around every length at which a long number is split
# into parts: random values, powers of ten and their neighbours (long runs of zero and nine
# digits inside), and with separators.
seed = 12345


def rand_bits(bits):
    global seed
    v = 0
    for _ in range(0, bits, 30):
        seed = (seed * 1103515245 + 12345) % 2147483648
        v = (v << 30) | (seed >> 1)
    return v >> (-bits % 30)


def digest(s):
    h = 0
    for c in s:
        h = (h * 131 + ord(c)) % 1000000007
    return h


def show(n):
    s = str(n)
    m = len(s) // 2
    print(len(s), s[:12], s[m - 6:m + 6], s[-12:], int(s) == n)


for bits in list(range(1, 80, 13)) + list(range(600, 1500, 31)) + [2047, 2048, 4000, 8000]:
    show(rand_bits(bits) | (1 << (bits - 1)))
for k in (150, 193, 194, 385, 386, 770, 771, 1542, 1543, 2400):
    p = 10 ** k
    show(p)
    show(p - 1)
    show(-(p + 1))
    show(p * 7 + 10 ** (k // 2) * 3)
big = rand_bits(3000)
print(digest('{:,}'.format(big)), digest('{:_}'.format(-big)), digest('%d' % big))
