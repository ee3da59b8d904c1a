# Attribute loads whose name operand takes two bytes (a function with many names): the loads
# that the instance answers and the failing one, whose traceback must give its own line.
class P:
    pass
names = ['n%d' % i for i in range(200)]
src = 'def f(o):\n' + ''.join('    o.%s = %d\n' % (n, i) for i, n in enumerate(names))
src += '    t = 0\n' + ''.join('    t += o.%s\n' % n for n in names[::-1])
src += '    print(t, o.n0, o.n199)\n    return o.missing\n'
exec(src)
o = P()
try:
    f(o)
except AttributeError as e:
    print('AttributeError', e)
f(o)
