# __traceback__ of a Python exception class is the native part's: clearing it drops the earlier entries.
class AppError(Exception):
    pass
def f():
    raise AppError('first')
try:
    f()
except AppError as e:
    err = e
err.__traceback__ = None
print(err.__traceback__ is None or type(err.__traceback__))
try:
    err.__traceback__ = 'text'
except TypeError as t:
    print(t)
def g():
    raise err
g()
