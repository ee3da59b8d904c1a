# Text of integers of every size: str and repr, thousand-digit values and back, bases and
# separators in formatting.
n = 7 ** 1000
s = str(n)
print(len(s), s[:30], s[-30:])
print(int(s) == n, int('-' + s) == -n, repr(-n)[:10])
print(int(s[:500] + '_' + s[500:]) == n)
h = '%x' % n
print(len(h), h[:20], int(h, 16) == n)
print('%x' % -255, '%X' % 3054, '%o' % 8, '%d' % -(2 ** 64))
print('{:,}'.format(2 ** 64), '{:_x}'.format(2 ** 64 - 1), '{:,}'.format(-1234567))
print(str(1073741823), str(-1073741824), str(1073741824), str(0), str(-0))
print(repr(2 ** 64), repr(-(2 ** 63)))
for v in (0, 1, -1, 255, -256, 2 ** 31, 2 ** 40 + 1, -(2 ** 70)):
    print(v, hex(v), oct(v), bin(v))
print(int(str(2 ** 200 + 1)) - 2 ** 200)
