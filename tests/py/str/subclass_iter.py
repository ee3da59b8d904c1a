# Python subclasses of str reach the native methods and operators; iteration by character.
class S(str):
    pass

s = S('abc')
print(s.upper(), s[1], s[-1], s[1:], len(s), s + 'd', 'x' + s, s == 'abc', 'b' in s)
print(str.lower(S('ABC')), ','.join([S('p'), 'q']), 'a-b'.split(S('-')), s.find('c'))
for c in 'aé€':
    print(c, ord(c), len(c))
print(list(b'ab'), [c for c in ''], list('x\ny'))
it = iter('xy')
print(next(it), next(it))
try:
    next(it)
except StopIteration:
    print('done')
print(sorted('cab'), max('abc'), 'b' in iter('abc'))
