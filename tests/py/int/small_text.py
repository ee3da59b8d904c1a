# Decimal text of small integers of every length, both signs, the ends of the small range and
# values on either side of each power of ten, through str, repr, %-formatting and format.
values = [0, 1, 7, 1073741823, -1073741824, 1073741824, -1073741825, 4294967295, 4294967296]
p = 1
for _ in range(10):
    values += [p - 1, p, p + 1, 3 * p + 7]
    p *= 10
for v in values:
    for x in (v, -v):
        s = str(x)
        print(s, repr(x) == s, '%d' % x == s, '{}'.format(x) == s, '{:,}'.format(x), '%5d' % x)
print(sum(len(str(i)) for i in range(-5000, 5000, 7)), str(12345) == '12345')
