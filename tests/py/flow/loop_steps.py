# Counted loops whose step and test the interpreter folds together: constant and variable ends
# of every operand size, both directions, ends at the small-integer edge, and a local copied
# into another.
edge = 2 ** 30 - 1

def const_ends():
    out = []
    for i in range(3):
        out.append(i)
    for i in range(47):
        pass
    out.append(i)
    for i in range(48):
        pass
    out.append(i)
    for i in range(1000):
        pass
    out.append(i)
    for i in range(5, -3, -1):
        out.append(i)
    for i in range(10, -100, -37):
        out.append(i)
    for i in range(-20, -16):
        out.append(i)
    for i in range(1073741820, 1073741823):
        out.append(i)
    for i in range(-1073741821, -1073741824, -1):
        out.append(i)
    for i in range(1073741818, 1073741823, 3):  # the last step leaves the small integers
        out.append(i)
    for i in range(-1073741821, -1073741824, -2):
        out.append(i)
    for i in range(0):
        out.append('never')
    return out

print(const_ends())

# The same loops at module level.
for i in range(3):
    print('module', i)
for j in range(300, 297, -1):
    print('module', j)

def var_ends(n, m):
    out = []
    for i in range(n):
        out.append(i)
    for i in range(m, n, -2):
        out.append(i)
    for i in range(edge - 2, edge):
        out.append(i)
    return out

print(var_ends(3, 8))

def big_end(n):
    out = []
    for i in range(edge - 2, n):  # an end that is not a small integer
        out.append(i)
    for i in range(-edge + 1, -n, -1):
        out.append(i)
    return out

print(big_end(2 ** 30 + 1))

def body_rebinds(n):
    total = 0
    for i in range(n):
        total += i
        i = 'x'
    return total, i

print(body_rebinds(5))

# A loop variable that is a cell (used by a closure) takes the general store.
def closes_over(n):
    fs = []
    for i in range(n):
        fs.append(lambda: i)
    return [f() for f in fs]

print(closes_over(3))

def copies():
    x = 5
    y = x
    z = y
    x = 6
    return x, y, z

print(copies())

def copy_unbound(n):
    if n:
        x = 1
    y = x
    return y

try:
    copy_unbound(0)
except NameError as e:
    print('NameError', e)

# A reload requested without a polling point after the call is taken at the loop's own test,
# which belongs to the try around the loop.
import supervisor

def reload_in_loop():
    r = supervisor.reload
    i = -1
    try:
        for i in range(5):
            if i == 2:
                r()
    except BaseException as e:
        print('taken at', i, isinstance(e, Exception))
    for i in range(3):
        pass
    return i

print(reload_in_loop())

# The same request taken at the loop test of a while (a comparison and its jump) and at the
# backward jump of a while True.
def reload_in_while():
    r = supervisor.reload
    i = 0
    try:
        while i < 5:
            i += 1
            if i == 3:
                r()
    except BaseException:
        print('while taken at', i)
    i = 0
    try:
        while True:
            i += 1
            if i == 4:
                r()
    except BaseException:
        print('while True taken at', i)

reload_in_while()

# A local plus or minus a constant, stored or left on the stack, at the small-integer edges
# and with values that are not small integers.
def local_const(x):
    a = x + 1
    b = x - 1
    c = x + 47
    d = x - (-16)
    e = x
    e += 2
    f = x
    f -= 3
    return a, b, c, d, e, f, [x + 5, x - 5]

for x in (0, -1, 2 ** 30 - 1, 2 ** 30 - 2, -2 ** 30, -2 ** 30 + 1, 1.5, True):
    print(x, local_const(x))

def str_plus(s):
    return s + 1

try:
    str_plus('a')
except TypeError as e:
    print('TypeError', e)

# Loops over iterators of each kind: built in the loop's own stack slots or on the heap, with a
# next function of their own or a Python __next__; the loop variable a local or a global.
class Count:
    def __init__(self, n):
        self.n = n
    def __iter__(self):
        return self
    def __next__(self):
        if self.n == 0:
            raise StopIteration
        self.n -= 1
        return self.n

def each(xs):
    out = []
    for x in xs:
        out.append(x)
    return out

for xs in ([1, 2], (3, 4), 'ab', b'cd', {5: 0, 6: 0}, {7}, range(8, 10), iter([11, 12]),
           (i * 2 for i in range(2)), Count(3), enumerate('xy'), zip('ab', 'cd'),
           reversed([1, 2]), []):
    print(each(xs))

for g in (1, 2):
    print('g', g)

def unpacked():
    out = []
    for a, b in [(1, 2), (3, 4)]:
        out.append(a - b)
    return out

print(unpacked())
print(g)
