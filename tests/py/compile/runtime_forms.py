# Closures with defaults, generator closures, augmented assignment through attributes and
# items, slice assignment, nested comprehensions, and code compiled at run time by exec/eval.
def outer():
    x = 10
    def inner(a=2, *, b=3):
        return a + b + x
    return inner
f = outer()
print(f(), f(1), f(1, b=1))
def gen_closure():
    n = 5
    return (i + n for i in range(3))
print(list(gen_closure()))
class K:
    def __init__(self):
        self.v = [1, 2]
    def __getitem__(self, i):
        return self.v[i]
k = K()
k.v[0] += 5
print(k.v, k[1])
def kw(**opts):
    return sorted(opts)
print(kw(**{'a': 1}, b=2))
a = [1, 2, 3, 4]
a[1:3] = [9]
print(a)
del a[0]
print(a)
x = 5
def use_global():
    global x
    x += 1
use_global()
print(x)
s = 0
for i in range(3):
    for j in range(3):
        if j == 2:
            break
        s += j
    else:
        s += 100
print(s)
print([[j for j in range(i)] for i in range(3)])
lam = lambda *a, **k: (a, sorted(k))
print(lam(1, 2, z=3))
try:
    exec("x = (")
except SyntaxError:
    print('syntax error caught')
print(eval('1 + 2 * 3'))
exec("def q():\n    return 'from exec'")
print(q())
