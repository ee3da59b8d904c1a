# with blocks: enter/exit order, swallowing, exit on return/break/continue, nesting.
class CM:
    def __init__(self, name, swallow=False):
        self.name = name
        self.swallow = swallow
    def __enter__(self):
        print('enter', self.name)
        return self.name
    def __exit__(self, t, v, tb):
        print('exit', self.name, t, repr(v), tb)
        return self.swallow

with CM('a') as x:
    print('body', x)

with CM('s', True):
    raise ValueError('swallowed')
print('after swallow')

try:
    with CM('n'):
        raise KeyError('kept')
except KeyError as e:
    print('propagated', repr(e))

def ret_in_with():
    with CM('r'):
        return 'returned'
print(ret_in_with())

for i in range(3):
    with CM('loop%d' % i):
        if i == 0:
            continue
        if i == 1:
            break
print('i =', i)

with CM('outer'), CM('inner') as y:
    print('nested body', y)

def nested_return():
    with CM('o'):
        with CM('i'):
            for j in range(5):
                with CM('deep'):
                    return j
print(nested_return())

# __exit__ raising replaces the exception.
class Bad:
    def __enter__(self):
        return self
    def __exit__(self, *a):
        raise OSError('from exit')
try:
    with Bad():
        raise ValueError
except OSError as e:
    print(repr(e))

# __enter__ raising: __exit__ is not called.
class BadEnter:
    def __enter__(self):
        raise IndexError('enter failed')
    def __exit__(self, *a):
        print('must not run')
try:
    with BadEnter():
        print('must not run either')
except IndexError as e:
    print(repr(e))

# An object without the protocol.
try:
    with 5:
        pass
except AttributeError as e:
    print('no protocol')

# with inside a generator, closed early.
def gen():
    with CM('g'):
        yield 1
        yield 2
g = gen()
print(next(g))
g.close()
print('closed')
