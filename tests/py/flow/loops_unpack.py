# Loops with else, nested break/continue, unpacking in all forms and its errors.
for i in range(3):
    pass
else:
    print('for else', i)
for i in range(3):
    if i == 1:
        break
else:
    print('not reached')
n = 0
while n < 5:
    n += 1
    if n % 2:
        continue
    print('even', n)
else:
    print('while else', n)
while True:
    break
else:
    print('not reached')
for i in []:
    print('not reached')
else:
    print('empty for else')

out = []
for i in range(4):
    for j in range(4):
        if j > i:
            break
        if (i + j) % 2:
            continue
        out.append((i, j))
print(out)

# Iteration over every built-in iterable kind; a for over a StopIteration-raising __next__.
print([x for x in (1, 2)], [x for x in 'hi'], [x for x in {3: 0}], [x for x in b'AB'])
class Countdown:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n
for v in Countdown(3):
    print('cd', v)
print(list(Countdown(4)), sum(Countdown(5)))

# Unpacking.
a, b = 1, 2
a, b = b, a
print(a, b)
a, b, c = 'xyz'
print(a, b, c)
(a, b), c = (1, 2), 3
print(a, b, c)
a, *b = range(5)
print(a, b)
*a, b = [1, 2, 3]
print(a, b)
a, *b, c = (1, 2)
print(a, b, c)
a, *b, c = 'abcdef'
print(a, b, c)
for x, (y, *z) in [(1, (2, 3, 4)), (5, (6,))]:
    print(x, y, z)
[p, q] = {'k': 1, 'l': 2}
print(sorted([p, q]))
for bad in ((1, 2, 3), (1,), 5, None):
    try:
        a, b = bad
    except (ValueError, TypeError) as e:
        print(repr(e))
try:
    a, b, *c = [1]
except ValueError as e:
    print(repr(e))
def gen3():
    yield 1
    yield 2
    yield 3
a, b, c = gen3()
print(a, b, c)
try:
    a, b = gen3()
except ValueError as e:
    print(repr(e))

# Chained comparisons evaluate each operand once; and/or return operands.
def val(x):
    print('eval', x)
    return x
print(val(1) < val(2) < val(0) < val(5))
print(0 or 'b', 1 and [], None or 0, '' and 1)
print(1 if val(0) else 2)

# Conditional and augmented assignment to names, attributes and subscripts.
class O:
    pass
o = O()
o.v = 1
o.v += 2
d = {'k': [1]}
d['k'] += [2]
d['k'][0] *= 10
print(o.v, d)
x = 7
x //= 2; x **= 2; x %= 5; x <<= 3; x |= 1; x ^= 3; x &= 0xff; x >>= 1
print(x)
