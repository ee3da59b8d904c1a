# The % operator on str and bytes.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

cases = [
    lambda: '%s=%d' % ('a', 3), lambda: '%(x)s' % {'x': 1}, lambda: '%(x)s-%(y)r' % {'x': 1, 'y': 'b'},
    lambda: '%s' % 'x', lambda: '%s' % (1,), lambda: '%s' % [1, 2], lambda: '%s' % {'a': 1},
    lambda: '%r' % 'x', lambda: '%5s|%-5s|' % ('ab', 'cd'), lambda: '%.2s' % 'abc', lambda: '%.1s' % 'é€',
    lambda: '%5s|' % 'é', lambda: '%%%d%%' % 5, lambda: '%d %i %u' % (1, -2, 3), lambda: '%5d|%-5d|' % (4, 4),
    lambda: '%05d' % -42, lambda: '%+d % d' % (3, 3), lambda: '%.3d' % 5, lambda: '%x %X' % (255, 255),
    lambda: '%#x %#X' % (255, 255), lambda: '%o %#o' % (8, 8), lambda: '%c%c' % ('a', 66), lambda: '%c' % 233,
    lambda: '%c' % 'é', lambda: '%f' % 1.5, lambda: '%.2f' % 2.5, lambda: '%e' % 1500.0, lambda: '%g' % 0.5,
    lambda: '%G' % 1e20, lambda: '%8.3f|' % 1.5, lambda: '%-8.3f|' % 1.5, lambda: '%d' % 3.7,
    lambda: '%*d|' % (5, 1), lambda: '%.*f' % (1, 2.75), lambda: '%s' % None, lambda: '%s' % b'x',
    lambda: b'%s-%d' % (b'ab', 5), lambda: b'%c' % 65, lambda: b'%c' % 321, lambda: b'%r' % b'x',
    lambda: b'%5s|' % b'ab',
    # errors
    lambda: '%d' % (), lambda: '%s %s' % ('a',), lambda: '%s' % ('a', 'b'), lambda: '%(x)s' % 5,
    lambda: '%(x)s' % {'y': 1}, lambda: '%(x' % {'x': 1}, lambda: '%' % (), lambda: '%y' % 1,
    lambda: '%c' % 'ab', lambda: '%c' % 1.5, lambda: '%d' % 'a', lambda: '%f' % 'a', lambda: '%5' % 1,
    lambda: '%c' % 0x110000, lambda: '%c' % 0x263a, lambda: '%-3c|' % 'é', lambda: '%3c|' % 233,
]
for c in cases:
    t(c)
