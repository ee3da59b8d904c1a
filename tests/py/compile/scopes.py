# Closures, cells passed through nested functions, global and nonlocal, class scopes.
def counter():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    return inc

c = counter()
print(c(), c(), c())

def outer():
    x = 'outer'
    def middle():
        def inner():
            return x
        return inner
    return middle()()

print(outer())

g = 1
def set_global():
    global g
    g = 2
set_global()
print(g)

def read_global():
    return g + 1
print(read_global())

class A:
    x = 10
    def f(self):
        return x
x = 'module'
print(A().f())

def args(a, b=2, *rest, c, d=4, **kw):
    return a, b, rest, c, d, sorted(kw)
print(args(1, c=3))
print(args(1, 5, 6, 7, c=8, d=9, e=10, f=11))
print(args(c=1, a=2, b=3))

def walrus():
    vals = [y := i * 2 for i in range(3)]
    return vals, y
print(walrus())

print([(lambda v=v: v)() for v in range(3)])

def cell_param(a):
    def get():
        return a
    a = a + 1
    return get()
print(cell_param(5))
