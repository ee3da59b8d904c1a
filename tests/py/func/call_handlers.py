# Exceptions passing through Python calls: a handler at every level, finally blocks on the way,
# re-raises, returns from inside nested try/finally, and the traceback of every level.
def leaf(x):
    if x < 0:
        raise ValueError('negative')
    return 10 // x

def middle(x):
    try:
        return leaf(x)
    except ZeroDivisionError:
        print('  middle handles zero')
        return -1

def upper(x):
    try:
        return middle(x) + 1
    finally:
        print('  upper finally', x)

for x in (5, 0, -1):
    try:
        print('result', upper(x))
    except ValueError as e:
        print('  top catches', e)

# A handler that catches, another that re-raises, one of another type, then the catcher.
def raiser(kind):
    raise kind('from raiser')

def rethrow(kind):
    try:
        raiser(kind)
    except (KeyError, IndexError) as e:
        print('  rethrow sees', repr(e))
        raise

def wrong_type(kind):
    try:
        return rethrow(kind)
    except TypeError:
        print('  never')

def catcher(kind):
    try:
        wrong_type(kind)
    except KeyError as e:
        return 'caught ' + str(e)
    except IndexError as e:
        return 'caught index ' + str(e)
    return 'nothing'

print(catcher(KeyError))
print(catcher(IndexError))
try:
    catcher(RuntimeError)
except RuntimeError as e:
    print('escaped', e)

# return inside nested try/finally: every finally runs, innermost first; a finally's own
# return wins; the first value survives a finally that completes.
def nested_return(log):
    try:
        try:
            return log('first')
        finally:
            log('inner finally')
    finally:
        log('outer finally')

def overriding():
    try:
        try:
            return 'inner'
        finally:
            pass
    finally:
        return 'finally wins'

def loop_return(n):
    for i in range(n):
        try:
            if i == 2:
                return i * 100
        finally:
            print('  loop finally', i)
    return -1

def log(s):
    print(' ', s)
    return s

print(nested_return(log))
print(overriding())
print(loop_return(5))

# A return value that passes several calls, each with a finally of its own.
def chain(n):
    try:
        if n == 0:
            return 'bottom'
        return chain(n - 1) + str(n)
    finally:
        print('  chain finally', n)

print(chain(3))

# The same frames again after all of the above: nothing was left behind.
print([upper(x) for x in (1, 2)])

# Uncaught at the end: one traceback line per level, innermost last; the re-raise and the
# finally add none.
def a():
    raise KeyError('k')
def b():
    try:
        a()
    except KeyError:
        print('b sees it')
        raise
def c():
    try:
        b()
    finally:
        print('c finally')
def d():
    try:
        c()
    except IndexError:
        print('not this one')
d()
