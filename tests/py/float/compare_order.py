# Float comparisons, as values and as jump conditions, over signed zeros, infinities, NaN,
# negative values and numbers too small to be normal: the order of the values themselves.
vals = [0.0, -0.0, 1.0, -1.0, 1.5, -2.5, 1e30, -1e30, 1e-30, float('inf'), float('-inf'),
        float('nan'), 3.0, 2.0 ** -140]
for a in vals:
    r = []
    for b in vals:
        t = (a < b, a > b, a == b, a <= b, a >= b, a != b)
        j = []
        if a < b:
            j.append('<')
        if a >= b:
            j.append('>=')
        if a == b:
            j.append('==')
        if a != b:
            j.append('!=')
        r.append(''.join('1' if x else '0' for x in t) + ''.join(j))
    print(' '.join(r))
