# Closures and cells: shared cells, captured parameters, nonlocal, late binding.
def counter():
    n = 0
    def inc():
        nonlocal n
        n += 1
        return n
    def get():
        return n
    return inc, get
inc, get = counter()
inc(); inc()
print(get(), inc(), get())

def captured_param(x):
    def inner():
        return x
    print('outer sees', x)
    x = x + 1
    return inner
print(captured_param(10)())

def late_binding():
    fs = []
    for i in range(3):
        fs.append(lambda: i)
    return [f() for f in fs]
print(late_binding())

def early_binding():
    return [(lambda i=i: i)() for i in range(3)]
print(early_binding())

def nested(a):
    def mid(b):
        def inner(c):
            return a + b + c
        return inner
    return mid
print(nested(1)(2)(3))

# A closure over many cells and many arguments (beyond the small on-stack array).
def many(a, b, c, d):
    def f(e, f, g, h, *rest, **kw):
        return a + b + c + d + e + f + g + h + sum(rest) + sum(kw.values())
    return f
print(many(1, 2, 3, 4)(5, 6, 7, 8, 9, 10, x=11))

# A cell read before it is bound.
def unbound():
    def inner():
        return v
    try:
        inner()
    except NameError as e:
        print(repr(e))
    v = 1
    return inner()
print(unbound())

# del of a captured variable empties the cell for both functions.
def del_cell():
    v = 1
    def inner():
        return v
    del v
    try:
        inner()
    except NameError as e:
        print(repr(e))
    try:
        del v
    except NameError as e:
        print(repr(e))
del_cell()

# Recursive closure and a closure in a class body method.
def fact_maker():
    def fact(n):
        return 1 if n < 2 else n * fact(n - 1)
    return fact
print(fact_maker()(10))

def make_cls(k):
    class C:
        def m(self):
            return k * 2
    return C
print(make_cls(21)().m())

# Generator closing over a cell of the enclosing function.
def gen_cell():
    total = 0
    def g():
        nonlocal total
        for i in range(4):
            total += i
            yield total
    return list(g()), total
print(gen_cell())
