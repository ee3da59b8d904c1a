# Loops, comparisons and arithmetic that the interpreter answers without the general
# operations: the results must be those of the general operations, at every edge.
big = 2 ** 30  # first integer past the small-integer range
edge = big - 1

# Counted loops: both directions, steps that cross the small-integer limit, empty ranges,
# break, continue, else, and a body that rebinds the loop variable.
cases = [(0, 5, 1), (5, 0, -1), (0, 10, 3), (10, 0, -4), (3, 3, 1), (3, 3, -1),
         (edge - 3, edge + 3, 2), (-edge + 2, -edge - 4, -3), (edge - 1, big + 5, 1)]
for start, stop, step in cases:
    seen = []
    for i in range(start, stop, step):
        seen.append(i)
    print(start, stop, step, seen)

def loops(n):
    out = []
    for i in range(n):
        if i == 2:
            continue
        if i == 5:
            break
        out.append(i)
    else:
        out.append('else')
    for i in range(n):
        i = i * 10
        out.append(i)
    for i in range(n, 0, -1):
        pass
    else:
        out.append(('else', n))
    return out

print(loops(3), loops(8), loops(0))

def spin(n, step):
    i = 0
    while i < n:
        i += step
    return i

print(spin(10, 3), spin(edge, edge // 2 + 1), spin(big * 3, big))

# Comparisons on the fast path and off it, as values and as jump conditions.
values = [0, 1, -1, edge, -edge - 1, big, 1.5, -0.0, 0.0, float('inf'), float('nan'), True, 'a']
for a in values:
    row = []
    for b in values:
        try:
            r = (a < b, a > b, a == b, a <= b, a >= b, a != b)
        except TypeError:
            r = 'TypeError'
        taken = []
        try:
            if a < b:
                taken.append('<')
            if a >= b:
                taken.append('>=')
            if not a == b:
                taken.append('!=')
        except TypeError:
            taken.append('T')
        row.append((r, taken))
    print(repr(a), row)

# Sums, differences and products at the small-integer edge and with floats.
for a, b in [(edge, 1), (-edge - 1, -1), (edge, edge), (-edge, 2), (1 << 15, 1 << 15),
             (1.25, 2.5), (1.5, 2), (2, 1.5), (-0.0, 0.0), (float('inf'), -1.0)]:
    x = a
    x += b
    y = a
    y -= b
    print(a + b, a - b, a * b, x, y)
k = edge
k += 1
print(k, k - 1 == edge, k + 47, -k - 16)

# A local plus or minus a constant, stored into a local or left on the stack, at the edges.
def const_steps(x):
    a = x
    a += 1
    b = x
    b -= 1
    c = x + 47
    d = x - 16
    e = x - -16
    return [a, b, c, d, e, x + 1, x - 1, x + 0]

for x in [0, -1, 1, edge, edge - 47, edge - 46, -edge - 1, -edge + 15, -edge + 16, big, 1.5]:
    print(x, const_steps(x))
