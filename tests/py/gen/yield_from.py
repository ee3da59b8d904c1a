# yield from: values, send, throw, close and the return value passed through.
def inner():
    try:
        x = yield 'i1'
        print('inner got', x)
        y = yield 'i2'
        print('inner got', y)
    except KeyError as e:
        print('inner caught', repr(e))
        yield 'i-after-throw'
    finally:
        print('inner finally')
    return 'inner-result'

def outer():
    r = yield from inner()
    print('outer got result', r)
    yield 'o-last'

g = outer()
print(next(g))
print(g.send('s1'))
print(g.send('s2'))
try:
    next(g)
except StopIteration:
    print('done')

g = outer()
next(g)
print(g.throw(KeyError('k')))
print(next(g))

# close on the outer closes the inner first.
def outer2():
    try:
        yield from inner()
    finally:
        print('outer finally')
g = outer2()
next(g)
print(g.close())

# An exception in the inner generator propagates through yield from.
def bad():
    yield 1
    raise ValueError('from inner')
def wrap():
    try:
        yield from bad()
    except ValueError as e:
        print('outer caught', repr(e))
    yield 'end'
print(list(wrap()))

# yield from over non-generator iterables, and nested delegation.
def chain(*its):
    for it in its:
        yield from it
print(list(chain([1, 2], (3,), 'ab', range(2))))

def depth(n):
    if n == 0:
        yield 'leaf'
        return 0
    r = yield from depth(n - 1)
    return r + 1
g = depth(5)
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('depth', e.value)

# Throw a class (not an instance) through delegation.
def catcher():
    try:
        yield 1
    except ZeroDivisionError:
        yield 'zde'
def deleg():
    yield from catcher()
g = deleg()
next(g)
print(g.throw(ZeroDivisionError))

# Sending a non-None value into a fresh sub-generator through a delegating one.
def fresh():
    yield from iter([1, 2])
g = fresh()
print(next(g), next(g))
try:
    next(g)
except StopIteration:
    print('list delegation ends')
