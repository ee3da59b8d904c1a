# const() declarations: uses are replaced by the value; private names vanish.
X = const(5)
_Y = const(X * 2)
print(X, _Y, X + _Y)
T = const((1, 'a'))
print(T, T[1])
def f():
    return _Y * 2
print(f())
