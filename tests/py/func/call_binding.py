# Argument errors of a Python call are raised at the call, before the callee runs: a handler in
# the caller catches them, the caller's line is the last traceback line, and the callee's
# frame space is free again afterwards.
def two(a, b):
    print('two ran')
    return a + b

def kwonly(a, *, k):
    return a + k

def defaults(a, b=2, *, c, d=4):
    return (a, b, c, d)

def star(*args, **kw):
    return (args, sorted(kw.items()))

CASES = [
    ('too few', lambda: two(1)),
    ('too many', lambda: two(1, 2, 3)),
    ('keyword-only missing', lambda: kwonly(1)),
    ('keyword-only given', lambda: kwonly(1, k=2)),
    ('unexpected keyword', lambda: kwonly(1, j=2)),
    ('multiple values', lambda: two(1, a=2)),
    ('missing positional', lambda: two(b=1)),
    ('defaults', lambda: defaults(1, c=3)),
    ('required keyword', lambda: defaults(1)),
    ('three positional', lambda: defaults(1, 2, 3)),
    ('star', lambda: star(1, 2, x=3)),
]

def call_it(f):
    return f()

def call_twice_removed(f):
    return call_it(f)

for name, f in CASES:
    try:
        print(name, call_twice_removed(f))
    except TypeError as e:
        print(name, 'TypeError', e)

# An error while binding, caught one level up, many times over: the frame space does not leak.
def binder():
    try:
        return two()
    except TypeError:
        return 'bound badly'

print(set(binder() for _ in range(200)))

def depth(n):
    return 0 if n == 0 else 1 + depth(n - 1)
print(depth(40))

# Uncaught: the traceback ends at the line of the call, in the caller.
def caller():
    x = 1
    return two(x)
def outer():
    return caller()
outer()
