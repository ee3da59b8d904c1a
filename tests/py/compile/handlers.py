# Exceptions through compiled handlers: re-raise, nested handlers, finally on the exception
# path, with blocks that see or swallow the exception, generators closed early.
def risky(n):
    if n == 1:
        raise ValueError('one')
    if n == 2:
        raise KeyError('two')
    return n

for n in range(4):
    try:
        r = risky(n)
    except ValueError as e:
        print('value', e.args)
    except (KeyError, IndexError):
        print('key or index')
    else:
        print('ok', r)
    finally:
        print('done', n)

def reraise():
    try:
        risky(1)
    except ValueError:
        print('handling')
        raise
try:
    reraise()
except ValueError as e:
    print('re-raised', e.args[0])

try:
    try:
        risky(2)
    finally:
        print('finally on the way out')
except KeyError:
    print('caught after finally')

try:
    raise RuntimeError('outer') from ValueError('cause')
except RuntimeError as e:
    print('from', e.args[0])

class Swallow:
    def __init__(self, swallow):
        self.swallow = swallow
    def __enter__(self):
        return self
    def __exit__(self, exc_type, exc, tb):
        print('exit with', exc_type is not None)
        return self.swallow

with Swallow(True):
    risky(1)
print('swallowed')
try:
    with Swallow(False) as s:
        print('inside', s.swallow)
        risky(2)
except KeyError:
    print('passed through')

def with_return():
    with Swallow(False):
        return 'returned'
print(with_return())

def gen():
    try:
        yield 1
        yield 2
    finally:
        print('generator cleanup')
g = gen()
print(next(g))
g.close()

def nested(x):
    try:
        try:
            return risky(x)
        except ValueError:
            return 'inner'
    except KeyError:
        return 'outer'
print(nested(0), nested(1), nested(2))

count = 0
while True:
    try:
        count += 1
        if count < 3:
            continue
        break
    finally:
        print('loop finally', count)
assert count == 3
try:
    assert count == 4, 'count'
except AssertionError as e:
    print('assert', e.args)
