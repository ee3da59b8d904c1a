# Expression and assignment forms: unpacking, augmented assignment, calls with stars,
# comprehensions, generators, decorators, classes with super().
a, b = 1, 2
a, b = b, a
print(a, b)
x, *y, z = [1, 2, 3, 4, 5]
print(x, y, z)
[p, q] = 'pq'
print(p, q)
(r, (s, t)) = (1, (2, 3))
print(r, s, t)
i = j = 7
print(i, j)
lst = [1, 2, 3]
lst[1] += 10
print(lst)
class O:
    pass
o = O()
o.v = 1
o.v *= 5
print(o.v)
del lst[0]
print(lst)

def f(*args, **kw):
    return args, sorted(kw.items())
print(f(1, *[2, 3], 4, *(5,), k=1, **{'m': 2}))
print(f(*range(3)))

print([i * i for i in range(5) if i % 2 == 0])
print({i: i + 1 for i in range(3)})
print(sorted({c for c in 'abca'}))
print(sum(i for i in range(4)))
print([(i, j) for i in range(3) for j in range(i)])

def gen():
    yield 1
    got = yield 2
    yield got
    yield from [4, 5]
g = gen()
print(next(g), next(g), g.send(3), list(g))

def deco(tag):
    def wrap(fn):
        def inner(*a):
            return tag + fn(*a)
        return inner
    return wrap
@deco('<')
@deco('[')
def name(s):
    return s
print(name('x'))

class Base:
    def hello(self):
        return 'base'
class Child(Base):
    def hello(self):
        return 'child+' + super().hello()
print(Child().hello())

print(1 if a else 2, (lambda: 3)(), not a, a and b, 0 or b)
print(2 ** 10, -2 ** 2, 7 // 2, 7 % 3, 1 << 4, 0xff & 0x0f, 5 ^ 1, 4 | 1, ~0)
print(lst[::-1], lst[1:], 'abcdef'[1:4], lst[::2])
d = {'a': 1, 'b': 2}
print(d['b'], d.get('c', 'skip'))
print(f'{a}-{b!r}-{"s"}')
