# Objects of every kind through {} / {!r} / {!s} fields and %s / %r without and with width or
# precision: the printed form is the same whether or not it is padded or cut.
class P:
    def __str__(self):
        return 'P-str'
    def __repr__(self):
        return 'P-repr'
class Bad:
    def __str__(self):
        raise ValueError('no text')
values = [0, -12, 1 << 40, None, True, 'é', (1, 'a'), [None, [2]], {'k': (3,)}, P(), b'x']
for v in values:
    print('[{}|{!r}|{!s}]'.format(v, v, v), '[%s|%r]' % (v, v), f'<{v}>', '{0}{0!r}'.format(v))
    print('[%8s|%-8r|%.3s|%5.2r]' % (v, v, v, v), '{:>9}|{!r:^9}'.format(str(v), v))
for f in ('{}', '%s', '[{}]'):
    try:
        print(f.format(Bad()) if '{' in f else f % Bad())
    except ValueError as e:
        print('ValueError', e)
print('{}{}{}'.format(1, 'two', [3]) + '%s%s' % (4, P()) + f'{5}{P()!r}')
