# Exceptions inside generators: throw, close, GeneratorExit, StopIteration's value, yield from.
def gen():
    try:
        yield 1
        yield 2
    except ValueError as e:
        print('gen caught', repr(e))
        yield 'recovered'
    finally:
        print('gen finally')
g = gen()
print(next(g))
print(g.throw(ValueError('thrown')))
try:
    next(g)
except StopIteration as e:
    print('stop', e.value)
g = gen()
next(g)
g.close()
print('closed')
def ret():
    yield 1
    return 'result'
r = ret()
next(r)
try:
    next(r)
except StopIteration as e:
    print('return value', e.value, e.args)
def bad():
    yield 1
    raise KeyError('in gen')
try:
    for x in bad():
        print('got', x)
except KeyError as e:
    print('loop saw', repr(e))
def closer():
    try:
        yield 1
    except GeneratorExit:
        print('saw GeneratorExit')
        raise
c = closer()
next(c)
c.close()
def stubborn():
    try:
        yield 1
    except GeneratorExit:
        yield 2
s = stubborn()
next(s)
try:
    s.close()
except RuntimeError as e:
    print(repr(e))
def delegate():
    r = yield from ret()
    print('delegated got', r)
print(list(delegate()))
class Boom(Exception):
    pass
def thrower():
    yield 1
try:
    t = thrower()
    next(t)
    t.throw(Boom)
except Boom as e:
    print('Boom propagated', repr(e))
