# Argument binding for every signature form, and the errors of each.
def show(f, *args, **kw):
    try:
        print(f(*args, **kw))
    except TypeError as e:
        print(repr(e))

def pos(a, b):
    return (a, b)
def defs(a, b=2, c=3):
    return (a, b, c)
def kwonly(a, b=2, *, c, d=4):
    return (a, b, c, d)
def star(a, *rest):
    return (a, rest)
def dstar(a, **kw):
    return (a, sorted(kw.items()))
def full(a, b=10, *args, c, d=20, **kw):
    return (a, b, args, c, d, sorted(kw.items()))
def only_star(*a):
    return a
def only_dstar(**kw):
    return kw

cases = [
    (pos, (1, 2), {}),
    (pos, (), {'b': 1, 'a': 2}),
    (pos, (1,), {}),
    (pos, (1, 2, 3), {}),
    (pos, (), {'b': 1}),
    (pos, (1,), {'a': 1}),
    (pos, (1, 2), {'z': 1}),
    (defs, (1,), {}),
    (defs, (1, 5), {}),
    (defs, (1,), {'c': 9}),
    (defs, (), {'a': 0, 'c': 9}),
    (defs, (), {}),
    (kwonly, (1,), {'c': 3}),
    (kwonly, (1,), {}),
    (kwonly, (1, 2, 3), {}),
    (kwonly, (1,), {'a': 5, 'c': 1}),
    (kwonly, (1, 7), {'d': 8, 'c': 6}),
    (star, (1,), {}),
    (star, (1, 2, 3), {}),
    (star, (), {}),
    (dstar, (1,), {'x': 2, 'y': 3}),
    (dstar, (), {'a': 1, 'x': 2}),
    (full, (1,), {'c': 2}),
    (full, (1, 2, 3, 4), {'c': 5, 'e': 6}),
    (full, (1, 2, 3), {}),
    (only_star, (), {}),
    (only_dstar, (), {}),
    (only_dstar, (), {'x': 1}),
]
for f, a, k in cases:
    show(f, *a, **k)

# Keyword-only parameters with no call keywords and no defaults.
def kw_required(*, x):
    return x
show(kw_required)
show(kw_required, x=1)

# Star and double-star at the call site, mixed with plain arguments.
args = [1, 2]
kws = {'c': 3}
print(defs(*args, **kws))
print(defs(0, *[1], c=5))
print(full(*range(5), c=9, **{'z': 1}))
show(defs, 1, **{'a': 2})
print(only_star(*'abc', *(1, 2)))
print(sorted(only_dstar(**{'p': 1}, q=2).items()))

# Defaults are evaluated once, at definition time.
n = 5
def late(x=n):
    return x
n = 6
print(late())
def acc(x, seen=[]):
    seen.append(x)
    return len(seen)
print(acc(1), acc(2), acc(3))

# Lambdas with every form.
print((lambda a, b=1, *c, d=2, **e: (a, b, c, d, e))(0))
print((lambda *a, **k: (a, k))(1, x=2))
