# Loops, break and continue through handlers, try in all forms, with, chained comparisons.
for i in range(3):
    print('range', i)
for i in range(10, 0, -3):
    print('down', i)
n = 3
for i in range(n):
    if i == 1:
        continue
    print('n', i)
else:
    print('else runs')
for i in range(5):
    if i == 2:
        break
else:
    print('not printed')
print('after break', i)

log = []
for i in [1, 2, 3]:
    try:
        if i == 2:
            break
        log.append(i)
    finally:
        log.append('f%d' % i)
print(log)

def ret_in_finally():
    try:
        return 'try'
    finally:
        print('finally runs')
print(ret_in_finally())

def handler(x):
    try:
        if x:
            raise ValueError
    except ValueError as e:
        return 'caught'
    else:
        return 'else'
    finally:
        print('cleanup', x)
print(handler(1))
print(handler(0))

try:
    try:
        raise KeyError
    except ValueError:
        print('wrong')
except KeyError:
    print('outer caught')

try:
    raise IndexError
except IndexError as e:
    pass
try:
    e
except NameError:
    print('e was deleted')

class CM:
    def __enter__(self):
        print('enter')
        return 'value'
    def __exit__(self, a, b, c):
        print('exit', a is None)
with CM() as v:
    print('body', v)
for k in range(2):
    with CM():
        continue

a = 1
print(0 < a < 2, 0 < a > 2, a == 1 != 2)
print(1 in [1], 1 not in [1], None is None, a is not None)
w = 0
while w < 3:
    w += 1
else:
    print('while else', w)
