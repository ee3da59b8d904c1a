# Integers as dict and set keys: values that compare equal find each other whatever their form
# (small int, big int, bool, integral float).
d = {}
d[2 ** 40] = 'big'
d[5] = 'small'
d[-(2 ** 30)] = 'edge'
d[2 ** 31] = 'word'
print(d[2 ** 40], d[2.0 ** 40], d[5.0], d[-1073741824], d[-1073741824.0], d[2 ** 31], d[2.0 ** 31])
print(d[(2 ** 40 * 3) // 3], d[(2 ** 40 + 5) - 5], d[divmod(2 ** 40, 2 ** 35)[0] - 27])
s = {1, True, 1.0, 2 ** 64, 2 ** 64 + 0, 18446744073709551616}
print(len(s), 1 in s, 2 ** 64 in s, 2 ** 64 + 1 in s)
print(hash(2 ** 40) == hash(2.0 ** 40), hash(7) == hash(7.0), hash(True) == hash(1))
print(hash(12345678901234567890) == hash(12345678901234567890 + 0))
