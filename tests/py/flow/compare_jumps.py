# Comparisons of small integers that decide their jump at once: every operator, jump taken and
# not, with short labels and with labels too far for one byte, in `while` and in `if`.
def short_while(a, b):
    n = 0
    while a < b:
        a += 1
        n += 1
    return n

def long_while(a, b):
    s = 0
    while a < b:
        s = s + 0 * a - b
        s = s + 1 * a - b
        s = s + 2 * a - b
        s = s + 3 * a - b
        s = s + 4 * a - b
        s = s + 5 * a - b
        s = s + 6 * a - b
        s = s + 7 * a - b
        s = s + 8 * a - b
        s = s + 9 * a - b
        s = s + 10 * a - b
        s = s + 11 * a - b
        s = s + 12 * a - b
        s = s + 13 * a - b
        s = s + 14 * a - b
        s = s + 15 * a - b
        s = s + 16 * a - b
        s = s + 17 * a - b
        s = s + 18 * a - b
        s = s + 19 * a - b
        a += 1
    return s

def short_lt(a, b):
    if a < b:
        return 1
    return 0

def long_lt(a, b):
    s = 0
    if a < b:
        s = s + 0 * a - b
        s = s + 1 * a - b
        s = s + 2 * a - b
        s = s + 3 * a - b
        s = s + 4 * a - b
        s = s + 5 * a - b
        s = s + 6 * a - b
        s = s + 7 * a - b
        s = s + 8 * a - b
        s = s + 9 * a - b
        s = s + 10 * a - b
        s = s + 11 * a - b
        s = s + 12 * a - b
        s = s + 13 * a - b
        s = s + 14 * a - b
        s = s + 15 * a - b
        s = s + 16 * a - b
        s = s + 17 * a - b
        s = s + 18 * a - b
        s = s + 19 * a - b
        return s
    return -1

def short_gt(a, b):
    if a > b:
        return 1
    return 0

def long_gt(a, b):
    s = 0
    if a > b:
        s = s + 0 * a - b
        s = s + 1 * a - b
        s = s + 2 * a - b
        s = s + 3 * a - b
        s = s + 4 * a - b
        s = s + 5 * a - b
        s = s + 6 * a - b
        s = s + 7 * a - b
        s = s + 8 * a - b
        s = s + 9 * a - b
        s = s + 10 * a - b
        s = s + 11 * a - b
        s = s + 12 * a - b
        s = s + 13 * a - b
        s = s + 14 * a - b
        s = s + 15 * a - b
        s = s + 16 * a - b
        s = s + 17 * a - b
        s = s + 18 * a - b
        s = s + 19 * a - b
        return s
    return -1

def short_eq(a, b):
    if a == b:
        return 1
    return 0

def long_eq(a, b):
    s = 0
    if a == b:
        s = s + 0 * a - b
        s = s + 1 * a - b
        s = s + 2 * a - b
        s = s + 3 * a - b
        s = s + 4 * a - b
        s = s + 5 * a - b
        s = s + 6 * a - b
        s = s + 7 * a - b
        s = s + 8 * a - b
        s = s + 9 * a - b
        s = s + 10 * a - b
        s = s + 11 * a - b
        s = s + 12 * a - b
        s = s + 13 * a - b
        s = s + 14 * a - b
        s = s + 15 * a - b
        s = s + 16 * a - b
        s = s + 17 * a - b
        s = s + 18 * a - b
        s = s + 19 * a - b
        return s
    return -1

def short_le(a, b):
    if a <= b:
        return 1
    return 0

def long_le(a, b):
    s = 0
    if a <= b:
        s = s + 0 * a - b
        s = s + 1 * a - b
        s = s + 2 * a - b
        s = s + 3 * a - b
        s = s + 4 * a - b
        s = s + 5 * a - b
        s = s + 6 * a - b
        s = s + 7 * a - b
        s = s + 8 * a - b
        s = s + 9 * a - b
        s = s + 10 * a - b
        s = s + 11 * a - b
        s = s + 12 * a - b
        s = s + 13 * a - b
        s = s + 14 * a - b
        s = s + 15 * a - b
        s = s + 16 * a - b
        s = s + 17 * a - b
        s = s + 18 * a - b
        s = s + 19 * a - b
        return s
    return -1

def short_ge(a, b):
    if a >= b:
        return 1
    return 0

def long_ge(a, b):
    s = 0
    if a >= b:
        s = s + 0 * a - b
        s = s + 1 * a - b
        s = s + 2 * a - b
        s = s + 3 * a - b
        s = s + 4 * a - b
        s = s + 5 * a - b
        s = s + 6 * a - b
        s = s + 7 * a - b
        s = s + 8 * a - b
        s = s + 9 * a - b
        s = s + 10 * a - b
        s = s + 11 * a - b
        s = s + 12 * a - b
        s = s + 13 * a - b
        s = s + 14 * a - b
        s = s + 15 * a - b
        s = s + 16 * a - b
        s = s + 17 * a - b
        s = s + 18 * a - b
        s = s + 19 * a - b
        return s
    return -1

def short_ne(a, b):
    if a != b:
        return 1
    return 0

def long_ne(a, b):
    s = 0
    if a != b:
        s = s + 0 * a - b
        s = s + 1 * a - b
        s = s + 2 * a - b
        s = s + 3 * a - b
        s = s + 4 * a - b
        s = s + 5 * a - b
        s = s + 6 * a - b
        s = s + 7 * a - b
        s = s + 8 * a - b
        s = s + 9 * a - b
        s = s + 10 * a - b
        s = s + 11 * a - b
        s = s + 12 * a - b
        s = s + 13 * a - b
        s = s + 14 * a - b
        s = s + 15 * a - b
        s = s + 16 * a - b
        s = s + 17 * a - b
        s = s + 18 * a - b
        s = s + 19 * a - b
        return s
    return -1

for a, b in [(1, 2), (2, 1), (3, 3), (-5, 4), (1073741823, -1073741824)]:
    print(a, b, short_while(a, b) if b - a < 100 else '-', long_while(a, b) if b - a < 100 else '-')
    print([f(a, b) for f in (short_lt, short_gt, short_eq, short_le, short_ge, short_ne)])
    print([f(a, b) for f in (long_lt, long_gt, long_eq, long_le, long_ge, long_ne)])
