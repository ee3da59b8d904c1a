# split, rsplit and join.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

cases = [
    lambda: 'a b  c '.split(), lambda: '  a b  c '.split(None, 1), lambda: 'a b  c '.split(None, 0),
    lambda: 'a b  c '.split(None, -1), lambda: ''.split(), lambda: '   '.split(), lambda: ' \t\na\x0bb\x0c'.split(),
    lambda: 'a,,b'.split(','), lambda: ''.split(','), lambda: 'a,b,c'.split(',', 1), lambda: ',a,'.split(','),
    lambda: 'a<>b<>c'.split('<>'), lambda: 'a,b'.split(''), lambda: 'aé€b'.split('€'),
    lambda: 'a,b,c'.rsplit(',', 1), lambda: 'a,b,c'.rsplit(','), lambda: 'a,b,c'.rsplit(',', 0),
    lambda: 'a,b,c'.rsplit(',', 5), lambda: 'a,b,c'.rsplit(',', -1), lambda: 'a b'.rsplit(None, 1),
    lambda: 'a b'.rsplit(), lambda: ',,'.rsplit(',', 1), lambda: 'a,b'.rsplit('', 1),
    lambda: b'a b'.split(), lambda: b'a,b'.split(b','), lambda: b'a,b,c'.rsplit(b',', 1),
    lambda: ','.join(['a', 'b', 'c']), lambda: ','.join(('a',)), lambda: ','.join([]),
    lambda: ''.join('abc'), lambda: '-'.join(x for x in 'xyz'), lambda: '€'.join(['a', 'é']),
    lambda: b'-'.join([b'a', b'b']), lambda: ','.join(['a', 1]), lambda: ','.join([b'a']),
    lambda: b','.join(['a']), lambda: ','.join(5), lambda: 'a,b'.split(1),
]
for c in cases:
    t(c)
