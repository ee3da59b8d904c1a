# Stepping generators and other iterators with next() and for loops: values, exhaustion with
# the return value, errors raised inside and around the generator, and yields inside handlers.
def count(n):
    for i in range(n):
        yield i
    return 'done'

g = count(2)
print(next(g), next(g))
for _ in range(2):
    try:
        next(g)
    except StopIteration as e:
        print('stop', e.value, e.args)

def empty():
    return
    yield
try:
    next(empty())
except StopIteration as e:
    print('empty', e.value, e.args)

# next() on iterators of several kinds at one call site.
class Up:
    def __init__(self):
        self.n = 0
    def __iter__(self):
        return self
    def __next__(self):
        self.n += 1
        if self.n > 2:
            raise StopIteration(self.n)
        return self.n
def step(it):
    return next(it)
for it in [count(3), iter([7, 8]), iter(range(5, 9)), iter((1,)), Up(), iter('ab'), iter({4: 5})]:
    out = []
    while True:
        try:
            out.append(step(it))
        except StopIteration as e:
            out.append(('stop', e.args))
            break
    print(out)
for bad in [3, [1], 'ab', None]:
    try:
        next(bad)
    except TypeError as e:
        print(type(bad), repr(e))

# Yields inside try blocks, nested, resumed many times: handlers and finally clauses act on the
# right level after every resumption.
def guarded(n):
    for i in range(n):
        try:
            try:
                yield i
                if i % 3 == 1:
                    raise ValueError(i)
            finally:
                yield ('finally', i)
        except ValueError as e:
            yield ('caught', e.args[0])
    yield 'end'
print(list(guarded(5)))
g = guarded(3)
print(next(g), next(g), next(g), list(g))
g = guarded(3)
print(next(g), next(g))
try:
    g.close()
except RuntimeError as e:
    print(repr(e))

# A for loop over a generator that raises, inside a handler of the caller.
def breaks():
    yield 1
    yield 1 // 0
out = []
try:
    for v in breaks():
        out.append(v)
except ZeroDivisionError as e:
    out.append(repr(e))
print(out)

# A generator that is running cannot be stepped again, from next() or from a loop.
def selfish():
    yield next(me)
def looping():
    for v in me2:
        yield v
me = selfish()
me2 = looping()
for name, it in [('next', me), ('for', me2)]:
    try:
        next(it)
    except ValueError as e:
        print(name, repr(e))

# StopIteration raised in the body becomes RuntimeError, whether stepped by next() or a loop.
def leaks():
    yield 1
    raise StopIteration('x')
for use in ['next', 'for']:
    g = leaks()
    try:
        if use == 'next':
            next(g)
            next(g)
        else:
            for _ in g:
                pass
    except RuntimeError as e:
        print(use, repr(e))

# Many steps of many generators, mixed with loops over them.
gens = [count(4) for _ in range(5)]
total = 0
for k in range(4):
    for gg in gens:
        total += next(gg)
print(total, [list(gg) for gg in gens])
print(sum(count(100)), max(count(10)), list(zip(count(3), count(5))))

# An exception inside a generator stepped by next() from a function shows every frame.
def inner():
    yield 1
    yield [][0]
def outer():
    g = inner()
    next(g)
    return next(g)
outer()
