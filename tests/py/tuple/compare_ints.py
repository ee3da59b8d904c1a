# Lexicographic comparison of tuples and lists whose items are small ints at the ends of their
# range, mixed with big ints, floats and bools, for every comparison operator.
ops = [lambda a, b: a < b, lambda a, b: a <= b, lambda a, b: a > b, lambda a, b: a >= b,
       lambda a, b: a == b, lambda a, b: a != b]
vals = [-2 ** 30, -2 ** 30 - 1, -1, 0, 1, 2 ** 30 - 1, 2 ** 30, 1.0, True, 0.5]
pairs = [((), ()), ((1,), ()), ((1, 2), (1, 2)), ((1, 2), (1, 3)), ((1, 2, 3), (1, 2)),
         ((0, 5), (1,)), ((-1, 0), (0, -1))]
for a in vals:
    for b in vals:
        pairs.append(((a, 7), (b, 7)))
        pairs.append(((3, a), (3, b, 0)))
out = []
for x, y in pairs:
    bits = ''
    for op in ops:
        r1 = op(x, y)
        r2 = op(list(x), list(y))
        bits += ('1' if r1 else '0') + ('1' if r2 else '0')
    out.append(bits)
for i in range(0, len(out), 8):
    print(' '.join(out[i:i + 8]))
