# Traceback lines of frames whose functions take one to three parameters, capture a parameter in a
# closure (a cell), or raise far below their first line: each File line names the line that was
# running in that frame.
def three(a, b, c):
    x = a + b + c
    return two(x, x)
def two(a, b):
    return one(a)
def one(a):
    def inner():
        return a
    y = inner()
    y = y + 1
    y = y + 2
    y = y + 3
    y = y + 4
    y = y + 5
    y = y + 6
    y = y + 7
    y = y + 8
    y = y + 9
    y = y + 10
    y = y + 11
    y = y + 12
    y = y + 13
    y = y + 14
    y = y + 15
    return far(y)



def far(v):
    # the raise is many lines and bytes below the first line
    w = v * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    w = w * 2
    raise KeyError(w)
three(1, 2, 3)
