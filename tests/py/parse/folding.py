# Constant expressions are folded while parsing; the results equal run-time results.
print(2 ** 10, -2 ** 2, 1 + 2.5, 7 // 2 % 3 - 1, 1 << 3 | 4 & 6 ^ 1, ~5)
print(2 ** 100)
print(1073741823 + 1, -1073741823 - 1)
print((1, 2) + (3,), (), (1,))
print(True or undefined_name, False or 3, 0 and undefined_name, not 0)
try:
    1 / 0
except ZeroDivisionError:
    print("ZeroDivisionError at run time")
t = 1, 2
print(t, [1, 2], (x for x in ()) is not None)
