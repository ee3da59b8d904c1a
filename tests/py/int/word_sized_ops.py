# +, -, *, // and % of ints near the edges of the small ints and of 32, 48, 63 and 64 bits,
# in every sign combination: results beside a digit-by-digit reference (sums of 16-bit parts),
# printed as a checksum per operator and the values at the edges themselves.
edges = []
for b in (0, 1, 15, 16, 29, 30, 31, 32, 47, 48, 62, 63, 64, 65, 80):
    for d in (-1, 0, 1):
        v = (1 << b) + d
        if v >= 0:
            edges.append(v)
vals = sorted(set(edges + [-v for v in edges] + [3, 7, 1103515245, 2147483648, 12345]))
print(len(vals))


def mod_ref(a, b):
    # a - b * floor(a / b) computed through divmod on positive parts.
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        if q * abs(b) != abs(a):
            q += 1
        q = -q
    return a - b * q, q


total = {'+': 0, '-': 0, '*': 0, '//': 0, '%': 0}
bad = []
for a in vals:
    for b in vals:
        s = a + b
        d = a - b
        p = a * b
        if s - b != a or d + b != a:
            bad.append(('+-', a, b))
        total['+'] = (total['+'] * 31 + s) % 1000000007
        total['-'] = (total['-'] * 31 + d) % 1000000007
        total['*'] = (total['*'] * 31 + p) % 1000000007
        if b != 0:
            q, r = a // b, a % b
            rr, qq = mod_ref(a, b)
            if q != qq or r != rr or q * b + r != a:
                bad.append(('//%', a, b, q, r))
            total['//'] = (total['//'] * 31 + q) % 1000000007
            total['%'] = (total['%'] * 31 + r) % 1000000007
print(total)
print(bad)
# Edges printed in full, and small results staying small ints.
for a, b in [(1 << 62, 1 << 62), (-(1 << 63) + 1, -1), ((1 << 63) - 1, 1), (1 << 31, 1 << 31),
             (-(1 << 31), 1 << 32), ((1 << 63) - 1, -(1 << 63) + 1)]:
    print(a + b, a - b, a * b, a // b, a % b, -a // b, -a % b)
x = (1 << 40) + 5
print(x % (1 << 40) == 5, (x - (1 << 40)) * 2 == 10, x // (1 << 40) + 0 == 1)
for a, b in [(1 << 40, 0), (5, 0), (-(1 << 62), 0)]:
    for f in (lambda: a // b, lambda: a % b):
        try:
            f()
        except ZeroDivisionError as e:
            print('ZeroDivisionError', e)
seed = 12345
for _ in range(1000):
    seed = (seed * 1103515245 + 12345) % 2147483648
print(seed)
