# Float arithmetic in single precision: floor division and modulo signs, divmod, powers, the
# errors, comparisons with NaN and mixing with ints. Each case is one operation on values that
# single precision holds exactly, so every result is the correctly rounded one.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(repr(type(e))[8:-2], e)

nan = float('nan')
inf = float('inf')
cases = [
    lambda: -7.0 // 2, lambda: -7.0 % 2, lambda: 7.0 % -2, lambda: 0.0 % -2, lambda: -0.0 % 2,
    lambda: 7.0 // -2, lambda: 7.5 // 2, lambda: -7.5 % 2, lambda: divmod(7.0, 2), lambda: divmod(-7.0, 2),
    lambda: divmod(7.5, -2), lambda: 1.5 + 2.25, lambda: 1.5 - 2.25, lambda: 1.5 * -4, lambda: 1.0 / 4,
    lambda: 2.0 ** 10, lambda: (-2.0) ** 3, lambda: 4.0 ** 0.5, lambda: 2 ** -2, lambda: 10 / 4,
    lambda: 1 / 0.5, lambda: 3 + 0.5, lambda: 0.5 + 3, lambda: 0.5 * True, lambda: 2 ** 40 + 0.5,
    lambda: 1.0 / 0, lambda: 1.0 // 0.0, lambda: 1.0 % 0, lambda: divmod(1.0, 0), lambda: 0.0 ** -1,
    lambda: (-8.0) ** (1 / 3), lambda: 0.0 ** 0, lambda: (-8.0) ** 2.0,
    lambda: nan == nan, lambda: nan != nan, lambda: nan < 1, lambda: inf > 1e38, lambda: 1 == 1.0,
    lambda: 1.0 == 1, lambda: 2 ** 40 == 1099511627776.0, lambda: 0.5 < 1, lambda: -0.0 == 0.0,
    lambda: hash(2.5) == hash(2), lambda: hash(1.0) == hash(1), lambda: hash(-3.0) == hash(-3),
    lambda: abs(-2.5), lambda: -(0.0), lambda: +1.5, lambda: bool(0.0), lambda: bool(-0.5),
    lambda: int(2.5) + int(-2.5), lambda: float(3), lambda: float(-2 ** 40), lambda: float(True),
    lambda: float(), lambda: float('  -1.5e3  '), lambda: float('INFINITY'), lambda: float('-nan'),
    lambda: float('1e'), lambda: float('1e+'), lambda: float('.'), lambda: float('1.5j'),
    lambda: float(b'2.5'), lambda: float(None), lambda: float('inf') - float('inf'), lambda: 1.5 + 'a',
    lambda: hash(2.0 ** 40) == hash(2 ** 40), lambda: hash(-2.0 ** 31) == hash(-2 ** 31),
]
for c in cases:
    t(c)
