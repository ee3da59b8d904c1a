# Exception objects: arguments, the print kinds, StopIteration's value, __traceback__.
e = ValueError()
print(repr(e), e.args, str(e) == '')
e = KeyError('k')
print(repr(e), str(e), e.args)
e = OSError(2, 'missing')
print(repr(e), str(e), e.args[1])
print(StopIteration(5).value, StopIteration().value)
try:
    ValueError(5).value
except AttributeError:
    print('only StopIteration has value')
try:
    raise ValueError(1, 2)
except Exception as err:
    print(err, err.args)
try:
    raise TypeError
except TypeError as err:
    print(repr(err))
try:
    raise ValueError('x')
except ValueError as err:
    err.__traceback__ = None
    try:
        err.__traceback__ = 'text'
    except TypeError as t:
        print(t)
try:
    ValueError(x=1)
except TypeError as t:
    print(t)
