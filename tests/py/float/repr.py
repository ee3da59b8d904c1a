# repr and str of floats: the shortest text (at most nine digits) that reads back as the same
# stored value, in single precision with the two bits the value word drops; no exponent below
# 1e16 or down to 1e-4. The expected text follows the single-precision rules, not a double printer
# (1.4e-45 keeps no bits at all in the value word and reads as 0.0).
for v in (0.1, 0.2, 0.3, 1 / 3, 2 / 3, 1.0, -1.0, 0.0, -0.0, 2.5, 100.0, 1e15, 1e16, 1e-4, 1e-5,
          123.456, 3.14159265, 2.718281828, 1e38, 3.4e38, 1.2e-38, 1e-40, 1.4e-45, 16777216.0,
          1234567.0, 12345678.0, 0.001, 9.9999, 99999.99, 1e10, 4.2e-7, 7e22):
    print(repr(v), str(v), v)
print(float('inf'), float('-inf'), float('nan'), -float('nan'))
print([0.5, -1.25], (1e16,), {'k': 0.1})
print('%.3f %e %g %G %.0f %.1e' % (2.675, 12345.0, 1e-5, 1e20, 2.5, 0.000123))
print('{:.2f} {:g} {:10.3f}|{:<8.1f}|{:+.2e}'.format(3.14159, 100000.0, -1.5, 2.25, 12.5))
print(1e16 - 1, 1e15 + 1, 0.1 + 0.2, 1 / 3 * 3, 2 ** 0.5)
