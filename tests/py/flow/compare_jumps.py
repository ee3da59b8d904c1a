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

# The same pair of functions for each operator, compiled from one text: the long form's body is
# too far for a one-byte label.
SHORT = """
def short_{name}(a, b):
    if a {op} b:
        return 1
    return 0
"""
LONG = """
def long_{name}(a, b):
    s = 0
    if a {op} b:
""" + "".join("        s = s + %d * a - b\n" % i for i in range(20)) + """        return s
    return -1
"""
OPS = (("lt", "<"), ("gt", ">"), ("eq", "=="), ("le", "<="), ("ge", ">="), ("ne", "!="))
shorts, longs = [], []
for name, op in OPS:
    exec(SHORT.format(name=name, op=op) + LONG.format(name=name, op=op))
    shorts.append(globals()["short_" + name])
    longs.append(globals()["long_" + name])

for a, b in [(1, 2), (2, 1), (3, 3), (-5, 4), (1073741823, -1073741824)]:
    print(a, b, short_while(a, b) if b - a < 100 else '-', long_while(a, b) if b - a < 100 else '-')
    print([f(a, b) for f in shorts])
    print([f(a, b) for f in longs])
