# Sums, differences and comparisons at the edge of the small-integer range promote exactly.
hi = 2 ** 30 - 1
lo = -2 ** 30
cases = [(hi, 1), (hi, 0), (lo, -1), (lo, 0), (hi, hi), (lo, lo), (hi, lo), (lo, hi), (-1, lo),
         (0, lo), (1, -1), (hi, -hi)]
for a, b in cases:
    s = a + b
    d = a - b
    t = a
    t += b
    u = a
    u -= b
    print(s, d, t == s, u == d, a < b, a > b, a <= b, a >= b, a == b, a != b)
# Results that leave the range and come back compare equal to small ones.
big = hi + 1
print(big - 1 == hi, big - 1 < big, (lo - 1) + 1 == lo, type(big - 1) is int)
x = 0
for i in range(100):
    x += hi
print(x, x == 100 * hi)
for i in range(100):
    x -= hi
print(x, x == 0)
# Mixed small int and float or bool keep their general rules.
print(1 + 0.5, 3 - True, True + True, 2 < 2.5, 1 == 1.0)
# Products, floor quotients, remainders and bit operations of small ints, with every sign.
vals = [0, 1, -1, 2, -2, 3, -3, 7, -7, 10, -10, 46341, -46341, 32768, hi, lo, hi // 2, lo // 2]
rows = []
for a in vals:
    for b in vals:
        row = [a * b, a & b, a | b, a ^ b]
        if b != 0:
            row += [a // b, a % b]
        m = a
        m *= b
        row.append(m == a * b)
        rows.append(row)
print(len(rows), sum(sum(r) for r in rows))
print(rows[40], rows[-1], rows[200])
for a, b in ((lo, -1), (hi, 2), (lo, 2), (46341, 46341), (-46341, 46341), (32768, 32768)):
    print(a * b, a // b, a % b, -a // b)
for bad in (1 // 1, 5 % 3):
    pass
try:
    1 // 0
except ZeroDivisionError:
    print('floor division by zero')
try:
    1 % 0
except ZeroDivisionError:
    print('modulo by zero')
