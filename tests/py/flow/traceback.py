# Exceptions that escape to the top print a traceback with one entry per Python frame.
def a():
    b()
def b():
    c()
def c():
    raise ValueError('deep')
try:
    a()
except ValueError as e:
    print('caught', repr(e))
def again():
    try:
        a()
    finally:
        pass
again()
