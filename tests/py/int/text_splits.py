# Decimal text of long integers made of a high part times a power of ten plus a low part, where
# the power is one by which a long number is split into text (on 16-bit and 32-bit chunks): the
# low part spans only the power's zero bottom bits, crosses them, or fills the whole power.
def digest(s):
    h = 0
    for c in s:
        h = (h * 131 + ord(c)) % 1000000007
    return h


for k in (288, 512, 576, 1024, 1152):
    p = 10 ** k
    for high in (1, 7, 2 ** 64 - 1, p - 1):
        for low in (0, 1, 2 ** 16 - 1, 2 ** 32 + 1, 2 ** 80 - 1, 10 ** (k // 2) - 1, p // 3, p - 1):
            n = high * p + low
            s = str(n)
            t = str(-n)
            print(k, high % 1000, low % 1000, len(s), digest(s), t == '-' + s, int(s) == n)
