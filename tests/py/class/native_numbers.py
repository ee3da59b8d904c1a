# Subclasses of int and float in arithmetic, comparisons and conversions, on either side of an operator.
class I(int): pass
class F(float): pass
class S(str): pass
cases = ['2.5 + I(2)', 'F(2.5) * I(3)', '2.5 == I(2)', 'I(2) < 2.5', 'float(I(7))', 'int(F(2.5))',
         'abs(I(-3))', '-I(4)', '~I(0)', 'bool(I(0))', 'hash(I(5))', 'len(I(3))', 'len(F(1.0))',
         'len(S("abc"))', 'I(2) ** 3', 'round(F(2.6))', 'divmod(I(7), 2)', 'int(I(2**40)) == 2**40',
         'I(2**40) + 1', 'float(I(2**40))']
for c in cases:
    try:
        print(c, '->', eval(c))
    except Exception as e:
        print(c, '->', repr(e))
