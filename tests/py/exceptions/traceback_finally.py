# finally blocks run while the exception passes; the traceback keeps the raising lines.
def fin():
    try:
        raise IndexError('i')
    finally:
        print('finally ran')
def outer():
    try:
        fin()
    finally:
        print('outer finally')
outer()
