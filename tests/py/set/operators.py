# Set operators: comparisons, the algebra, in-place forms with the set itself, and errors.
for a, b in [({1, 2}, {1, 2}), ({1}, {1, 2}), ({1, 2}, {2, 1}), ({1, 3}, {1, 2}), (set(), {1})]:
    print(a < b, a <= b, a > b, a >= b, a == b, a != b)
a, b = {1, 2, 3}, {2, 3, 4}
print(sorted(a | b), sorted(a & b), sorted(a - b), sorted(a ^ b), sorted(a), sorted(b))
x = set(a)
x |= b
y = set(a)
y &= b
z = set(a)
z -= b
w = set(a)
w ^= b
print(sorted(x), sorted(y), sorted(z), sorted(w))
s = {1, 2}
s -= s
t = {1, 2}
t &= t
u = {1, 2}
u ^= u
v = {1, 2}
v.difference_update(v)
print(s, sorted(t), u, v)
print({1} == [1], {1} != [1], {1}.union([2]) == {1, 2})
def err(f):
    try:
        print(f())
    except Exception as e:
        print(repr(type(e))[8:-2], e)
err(lambda: {1} | [2])
err(lambda: {1} < [1])
err(lambda: {1} - (1,))
err(lambda: set().pop())
err(lambda: {1}.remove(2))
err(lambda: {[]})
err(lambda: {1}.add({}))
err(lambda: hash({1}))
err(lambda: set(1, 2))
err(lambda: set(5))
err(lambda: set.add({}, 1))
err(lambda: set.pop([1]))
err(lambda: set.union((), {1}))
err(lambda: set.issubset({1: 2}, [1]))
