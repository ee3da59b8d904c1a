# str.format: fields, numbering, conversions and the specification language.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

cases = [
    lambda: '{}-{}'.format(1, 'a'), lambda: '{1}{0}{1}'.format('a', 'b'), lambda: '{{}}{{'.format(),
    lambda: '{x}{y}'.format(x=1, y=[2]), lambda: '{!r}'.format('a'), lambda: '{!s}'.format('a'),
    lambda: '{!r:>6}'.format('a'), lambda: '{}'.format(None), lambda: '{}'.format(1.5),
    lambda: '{:>5}'.format('ab'), lambda: '{:<5}|'.format('ab'), lambda: '{:^6}'.format('ab'),
    lambda: '{:*^7}'.format('ab'), lambda: '{:.2}'.format('abc'), lambda: '{:5.1}|'.format('abc'),
    lambda: '{:>4}'.format('é€'), lambda: '{:.1}'.format('é€'), lambda: '{:s}'.format('x'),
    lambda: '{:05}'.format(-3), lambda: '{:x}'.format(255), lambda: '{:X}'.format(255),
    lambda: '{:#x}'.format(255), lambda: '{:#o}'.format(8), lambda: '{:o}'.format(8),
    lambda: '{:b}'.format(5), lambda: '{:#b}'.format(5), lambda: '{:+d}'.format(5), lambda: '{: d}'.format(5),
    lambda: '{:-d}'.format(-5), lambda: '{:=+6}'.format(5), lambda: '{:,}'.format(1234567),
    lambda: '{:_}'.format(1234567), lambda: '{:010,}'.format(1234), lambda: '{:>6}'.format(True),
    lambda: '{:c}'.format(65), lambda: '{:c}'.format(233), lambda: '{:d}'.format(True), lambda: '{:n}'.format(42),
    lambda: '{:5}|'.format(7), lambda: '{:<5}|'.format(7), lambda: '{:^5}|'.format(7),
    lambda: '{:f}'.format(1.5), lambda: '{:.2f}'.format(2.25), lambda: '{:e}'.format(1500.0),
    lambda: '{:E}'.format(1500.0), lambda: '{:g}'.format(0.5), lambda: '{:G}'.format(1e20),
    lambda: '{:%}'.format(0.25), lambda: '{:.1%}'.format(0.5), lambda: '{:8.3f}|'.format(-1.5),
    lambda: '{:08.3f}'.format(-1.5), lambda: '{:+.1f}'.format(2.0), lambda: '{:f}'.format(3),
    lambda: '{:.1e}'.format(1), lambda: '{:5}|'.format(1.0), lambda: '{:{}}|'.format('a', 3),
    lambda: '{:{w}.{p}f}'.format(3.14159, w=7, p=2), lambda: '{0:>{1}}'.format('x', 4),
    # errors
    lambda: '{0}{}'.format(1, 2), lambda: '{}{0}'.format(1, 2), lambda: '{'.format(),
    lambda: '}'.format(), lambda: '{:'.format(1), lambda: '{!x}'.format(1), lambda: '{!r'.format(1),
    lambda: '{}{}'.format(1), lambda: '{5}'.format(1), lambda: '{a}'.format(b=1), lambda: '{a}'.format(),
    lambda: '{0.x}'.format(1), lambda: '{a[0]}'.format(a=[1]), lambda: '{:q}'.format(1),
    lambda: '{:+s}'.format('a'), lambda: '{:+c}'.format(65), lambda: '{:=5}'.format('a'),
    lambda: '{:d}'.format('a'), lambda: '{:x}'.format(1.5), lambda: '{:5x5}'.format(1),
    lambda: '{:.}'.format(1.0), lambda: '{:s}'.format(5),
    lambda: '{:c}'.format(0x110000), lambda: '{:c}'.format(-1), lambda: '{:c}'.format(0x263a),
]
for c in cases:
    t(c)
