# A module of about 300 lines for the .kbc tests on the board: functions, classes, generators,
# closures and constants of every kind; running it sets `result` to a text that sums it up.
LIMIT = const(40)
NAMES = ('alpha', 'beta', 'gamma', 'delta', 'a name long enough to stay a heap string')
BLOB = b'\x00\x01binary\xff' + b''
BIG = 12345678901234567890123 * 3
RATIOS = (0.5, -0.0, 1e-30, 3.4e38, 1 / 3, 2.0 ** 0.5, 1e999)
NESTED = (1, (2.5, ('three', (b'four', None, True, False, ...))))

def fn_0(a, b=0, *rest, scale=0.25, **kw):
    '''Function 0.'''
    total = a * b + len(rest) + len(kw)
    for j in range(2):
        if j % 2:
            total += j * scale
        else:
            total -= 1
    try:
        total = total / (a - 0)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_1(a, b=1, *rest, scale=1.25, **kw):
    '''Function 1.'''
    total = a * b + len(rest) + len(kw)
    for j in range(3):
        if j % 2:
            total += j * scale
        else:
            total -= 2
    try:
        total = total / (a - 1)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_2(a, b=2, *rest, scale=2.25, **kw):
    '''Function 2.'''
    total = a * b + len(rest) + len(kw)
    for j in range(4):
        if j % 2:
            total += j * scale
        else:
            total -= 3
    try:
        total = total / (a - 2)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_3(a, b=3, *rest, scale=3.25, **kw):
    '''Function 3.'''
    total = a * b + len(rest) + len(kw)
    for j in range(5):
        if j % 2:
            total += j * scale
        else:
            total -= 4
    try:
        total = total / (a - 3)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_4(a, b=4, *rest, scale=4.25, **kw):
    '''Function 4.'''
    total = a * b + len(rest) + len(kw)
    for j in range(6):
        if j % 2:
            total += j * scale
        else:
            total -= 5
    try:
        total = total / (a - 4)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_5(a, b=5, *rest, scale=5.25, **kw):
    '''Function 5.'''
    total = a * b + len(rest) + len(kw)
    for j in range(2):
        if j % 2:
            total += j * scale
        else:
            total -= 6
    try:
        total = total / (a - 5)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_6(a, b=6, *rest, scale=6.25, **kw):
    '''Function 6.'''
    total = a * b + len(rest) + len(kw)
    for j in range(3):
        if j % 2:
            total += j * scale
        else:
            total -= 7
    try:
        total = total / (a - 6)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_7(a, b=7, *rest, scale=7.25, **kw):
    '''Function 7.'''
    total = a * b + len(rest) + len(kw)
    for j in range(4):
        if j % 2:
            total += j * scale
        else:
            total -= 8
    try:
        total = total / (a - 7)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

def fn_8(a, b=8, *rest, scale=8.25, **kw):
    '''Function 8.'''
    total = a * b + len(rest) + len(kw)
    for j in range(5):
        if j % 2:
            total += j * scale
        else:
            total -= 9
    try:
        total = total / (a - 8)
    except ZeroDivisionError:
        total = -1
    return round(total, 3)

class Shape0:
    sides = 3
    def __init__(self, size):
        self.size = size
        self.tag = 'shape-0'
    def area(self):
        return self.size * self.size * 1 / 2
    def __repr__(self):
        return '%s(%r)' % (self.tag, self.size)

class Solid0(Shape0):
    def volume(self, depth=2):
        return super().area() * depth

class Shape1:
    sides = 4
    def __init__(self, size):
        self.size = size
        self.tag = 'shape-1'
    def area(self):
        return self.size * self.size * 2 / 2
    def __repr__(self):
        return '%s(%r)' % (self.tag, self.size)

class Solid1(Shape1):
    def volume(self, depth=2):
        return super().area() * depth

class Shape2:
    sides = 5
    def __init__(self, size):
        self.size = size
        self.tag = 'shape-2'
    def area(self):
        return self.size * self.size * 3 / 2
    def __repr__(self):
        return '%s(%r)' % (self.tag, self.size)

class Solid2(Shape2):
    def volume(self, depth=2):
        return super().area() * depth

class Shape3:
    sides = 6
    def __init__(self, size):
        self.size = size
        self.tag = 'shape-3'
    def area(self):
        return self.size * self.size * 4 / 2
    def __repr__(self):
        return '%s(%r)' % (self.tag, self.size)

class Solid3(Shape3):
    def volume(self, depth=2):
        return super().area() * depth

def gen_0(n):
    k = 0
    while k < n:
        yield k * k
        k += 1
    return 'end 0'

def counter_0():
    count = 0
    def step(by=1):
        nonlocal count
        count += by
        return count
    return step

def gen_1(n):
    k = 1
    while k < n:
        yield k * k
        k += 2
    return 'end 1'

def counter_1():
    count = 0
    def step(by=2):
        nonlocal count
        count += by
        return count
    return step

def gen_2(n):
    k = 2
    while k < n:
        yield k * k
        k += 3
    return 'end 2'

def counter_2():
    count = 0
    def step(by=3):
        nonlocal count
        count += by
        return count
    return step

def gen_3(n):
    k = 3
    while k < n:
        yield k * k
        k += 4
    return 'end 3'

def counter_3():
    count = 0
    def step(by=4):
        nonlocal count
        count += by
        return count
    return step

def gen_4(n):
    k = 4
    while k < n:
        yield k * k
        k += 5
    return 'end 4'

def counter_4():
    count = 0
    def step(by=5):
        nonlocal count
        count += by
        return count
    return step

def summary():
    parts = []
    parts.append(fn_0(2, 3, 1, 2, x=1))
    parts.append(fn_1(3, 3, 1, 2, x=1))
    parts.append(fn_2(4, 3, 1, 2, x=1))
    parts.append(fn_3(5, 3, 1, 2, x=1))
    parts.append(fn_4(6, 3, 1, 2, x=1))
    parts.append(fn_5(7, 3, 1, 2, x=1))
    parts.append(fn_6(8, 3, 1, 2, x=1))
    parts.append(fn_7(9, 3, 1, 2, x=1))
    parts.append(fn_8(10, 3, 1, 2, x=1))
    parts.append(Solid0(1).volume())
    parts.append(Solid1(2).volume())
    parts.append(Solid2(3).volume())
    parts.append(Solid3(4).volume())
    parts.append(sum(gen_0(LIMIT)))
    c = counter_0()
    c()
    parts.append(c())
    parts.append(sum(gen_1(LIMIT)))
    c = counter_1()
    c()
    parts.append(c())
    parts.append(sum(gen_2(LIMIT)))
    c = counter_2()
    c()
    parts.append(c())
    parts.append(sum(gen_3(LIMIT)))
    c = counter_3()
    c()
    parts.append(c())
    parts.append(sum(gen_4(LIMIT)))
    c = counter_4()
    c()
    parts.append(c())
    parts.append([x * 2 for x in range(5) if x != 2])
    parts.append({k: len(k) for k in NAMES})
    parts.append(sorted({v % 7 for v in range(30)}))
    parts.append((lambda p, q=1.5: p * q)(4))
    parts.append(BIG % 1000003)
    parts.append(BLOB)
    parts.append(RATIOS)
    parts.append(NESTED)
    return parts

result = repr(summary())
