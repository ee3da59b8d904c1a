# A class body that raises leaves the enclosing namespace in force: names stored after it are
# globals that functions can read, and a later class body works normally.
try:
    class Broken:
        x = 1 // 0
except ZeroDivisionError:
    print('class body raised')
y = 5
def read_y():
    return y
print(read_y())
def make():
    class Local:
        raise KeyError('inside a function')
try:
    make()
except KeyError as e:
    print(repr(e))
z = 'still global'
class Fine:
    w = 1
print(read_y(), z, Fine.w, 'w' in globals(), 'y' in globals())
