# Handlers, finally, with: conversion between types, overriding returns, loops, nested managers, assert.
def f(kind):
    try:
        try:
            if kind == 0:
                raise IndexError('inner')
            if kind == 1:
                raise KeyError('k')
            return 'no raise'
        except LookupError as e:
            if isinstance(e, KeyError):
                raise ValueError('converted')
            return 'lookup ' + str(e)
        finally:
            print('inner finally', kind)
    except ValueError as e:
        return 'outer ' + str(e)
for k in range(3):
    print(f(k))
def override():
    try:
        raise TypeError('lost')
    finally:
        return 'finally wins'
print(override())
def loop():
    out = []
    for i in range(4):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            out.append(i)
        finally:
            out.append('f%d' % i)
    return out
print(loop())
try:
    try:
        raise ValueError('a')
    except ValueError:
        raise TypeError('raised in handler')
except TypeError as e:
    print(repr(e))
e = None
try:
    raise ValueError('v')
except ValueError as err:
    e = err
print(repr(e), e.args)
try:
    raise ValueError('x') from KeyError('y')
except ValueError as err:
    print('from:', repr(err))
class CM:
    def __init__(self, name, swallow): self.name, self.swallow = name, swallow
    def __enter__(self):
        print('enter', self.name)
        return self
    def __exit__(self, t, v, tb):
        print('exit', self.name, t is None, repr(v))
        return self.swallow
with CM('a', False) as a, CM('b', True) as b:
    raise KeyError('swallowed by b')
print('after with')
def ret_in_with():
    with CM('r', False):
        return 'returned'
print(ret_in_with())
try:
    with CM('c', False):
        with CM('d', False):
            1 // 0
except ZeroDivisionError:
    print('both exits ran')
try:
    raise
except RuntimeError as e:
    print(repr(e))
for exc in (ValueError, ValueError('x'), KeyError, Exception):
    try:
        raise exc
    except (TypeError, LookupError):
        print('lookup', exc)
    except Exception as e:
        print('other', repr(e))
try:
    assert 1 == 2, 'assert message'
except AssertionError as e:
    print(repr(e))
try:
    assert False
except AssertionError as e:
    print(repr(e))
