# Generators: send, throw, close, pend_throw, exhaustion and the error cases.
def g1():
    x = yield 1
    print('got', x)
    y = yield 2
    print('got', y)
    return 5

g = g1()
print(next(g))
print(g.send('a'))
try:
    g.send('b')
except StopIteration as e:
    print('stop', e.value)
for i in range(2):
    try:
        next(g)
    except StopIteration as e:
        print('stop again', e.value)
try:
    g.send(1)
except StopIteration:
    print('send after end')

g = g1()
try:
    g.send(1)
except TypeError as e:
    print(repr(e))
print(g.send(None))

# throw: caught inside, propagated, or thrown into a fresh generator.
def g2():
    while True:
        try:
            yield 'ready'
        except ValueError as e:
            print('caught', repr(e))
g = g2()
next(g)
print(g.throw(ValueError('v')))
print(g.throw(ValueError))
try:
    g.throw(KeyError('k'))
except KeyError as e:
    print('escaped', repr(e))
try:
    next(g)
except StopIteration:
    print('finished after throw')
g = g2()
try:
    g.throw(IndexError)
except IndexError:
    print('fresh throw raises at once')
print(list(g))

# close: finally runs; a yield in finally is refused; other exceptions propagate.
def g3():
    try:
        yield 1
        yield 2
    finally:
        print('cleanup')
g = g3()
next(g)
print(g.close())
print(g.close())
print(list(g))

def g4():
    try:
        yield 1
    finally:
        yield 2
g = g4()
next(g)
try:
    g.close()
except RuntimeError as e:
    print(repr(e))

def g5():
    try:
        yield 1
    except GeneratorExit:
        raise OSError('during close')
g = g5()
next(g)
try:
    g.close()
except OSError as e:
    print(repr(e))
g = g5()
print(g.close())

def g6():
    try:
        yield 1
    except GeneratorExit:
        return 7
g = g6()
next(g)
print(g.close())

# pend_throw.
def g7():
    try:
        yield 1
        yield 2
    except ValueError as e:
        print('pending arrived', repr(e))
        yield 3
g = g7()
next(g)
print(g.pend_throw(ValueError('p')))
print(next(g))

# Self-resumption and StopIteration escaping the body.
def g8():
    yield next(me)
me = g8()
try:
    next(me)
except ValueError as e:
    print(repr(e))

def g9():
    yield 1
    raise StopIteration(3)
try:
    list(g9())
except RuntimeError as e:
    print(repr(e))

# Generator expressions and a generator used by builtins.
print(sum(x * x for x in range(10)))
print(list(zip((c for c in 'ab'), (i for i in range(5)))))
print(type(g1()) is type(g2()))
print(repr(g1())[:26])
