# Integer arithmetic across the small/big boundary: exact results of every size, floor division
# and modulo of mixed signs, shifts, powers and bitwise operations on negative values. A shift
# count must fit a machine word (1 >> 2**40 raises OverflowError) and true division gives a
# single-precision float.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(repr(type(e))[8:-2])

big = 2 ** 40
huge = 7 ** 90
cases = [
    lambda: 1073741823 + 1, lambda: (1073741823 + 1) - 1, lambda: -1073741824 - 1,
    lambda: -(-1073741824), lambda: abs(-1073741824), lambda: 46341 * 46341,
    lambda: 65536 * 65536, lambda: -65536 * 65536, lambda: 3 ** 40, lambda: (-3) ** 41,
    lambda: 2 ** 100 - 1, lambda: huge * huge - huge, lambda: huge // 12345678901234567,
    lambda: huge % 12345678901234567, lambda: -huge // 97, lambda: -huge % 97,
    lambda: -7 // 2, lambda: -7 % 2, lambda: 7 // -2, lambda: 7 % -2, lambda: -7 // -2, lambda: -7 % -2,
    lambda: -big // 3, lambda: -big % 3, lambda: big // -3, lambda: big % -3, lambda: -big // -3,
    lambda: divmod(7, -2), lambda: divmod(-big, 7), lambda: divmod(big, big), lambda: divmod(-1, big),
    lambda: 1 << 29, lambda: 1 << 30, lambda: 1 << 40, lambda: -1 << 62, lambda: 5 << 0,
    lambda: -1 >> 100, lambda: -8 >> 100, lambda: 8 >> 100, lambda: -big >> 1, lambda: (-big - 1) >> 40,
    lambda: big >> 40, lambda: huge >> 200, lambda: -huge >> 200,
    lambda: 1 << -1, lambda: big >> -1, lambda: 1 >> big,
    lambda: 2 ** -1, lambda: 0 ** 0, lambda: big ** 0, lambda: 0 ** 5, lambda: (-2) ** 63, lambda: 10 ** 30,
    lambda: -big & 255, lambda: -big | 1, lambda: ~big, lambda: ~-big, lambda: -1 & huge == huge,
    lambda: huge ^ -huge, lambda: -huge & -big, lambda: (huge | -1), lambda: 12345 ^ -big,
    lambda: 5 // 0, lambda: 5 % 0, lambda: big // 0, lambda: big % 0, lambda: divmod(big, 0), lambda: 5 / 0,
    lambda: 7 / 2, lambda: big / 4, lambda: -big / big,
    lambda: big == 2 ** 40, lambda: big < big + 1, lambda: -big < 0, lambda: big > 1.5, lambda: 2 ** 31 == 2147483648,
    lambda: True + 1, lambda: big + True, lambda: 3 * 'ab', lambda: big * False, lambda: 2 * [1, 2], lambda: 2 * (3,),
    lambda: big + 'a', lambda: 1 @ 2,
]
for c in cases:
    t(c)

x = 1
for i in range(70):
    x = x * 3 + i
print(x)
while x > 10:
    x = x // 7
print(x)
