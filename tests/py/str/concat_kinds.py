# + and += on str and bytes of every kind of operand: interned and heap strs, results that are
# names already interned (the same object as the name) and new texts, non-ASCII text, empty
# operands, bytes with bytearray and memoryview operands, and the errors of mixed kinds.
name = 'app' + 'end'
print(name, name is 'append', len(name))
long_a = 'x' * 40
long_b = 'y' * 300
cases = [('', 'abc'), ('abc', ''), ('ab', 'c'), ('é', 'ü'), (long_a, long_b), (long_b, 'z'),
         ('pri', 'nt'), ('a' * 255, 'b'), ('a' * 255, '')]
for a, b in cases:
    s = a + b
    t = a
    t += b
    print(len(s), s[:5], s[-3:], s == t, hash(s) == hash(a + b), s.count(b) >= (1 if b else 0))
print(('pri' + 'nt') is 'print', ('le' + 'n') is 'len')
for a, b in [(b'', b'xy'), (b'ab', b''), (b'ab', b'cd'), (b'ab', bytearray(b'cd')),
             (b'', bytearray(b'cd')), (b'ab', memoryview(b'cd')), (bytearray(b'ab'), b'cd'),
             (b'\x00\xff', b'\x80' * 40)]:
    r = a + b
    print('bytes' if type(r) is bytes else 'bytearray' if type(r) is bytearray else '?', r[:6], len(r))
for a, b in [('a', b'b'), (b'a', 'b'), ('a', 1), (b'a', 1)]:
    try:
        print(a + b)
    except TypeError as e:
        print('TypeError', e)
# Many concatenations under collections: every intermediate text stays whole.
s = ''
keep = []
for i in range(300):
    s += str(i % 10)
    if i % 50 == 0:
        keep.append(s)
print(len(s), s[:12], [len(k) for k in keep], all(k == s[:len(k)] for k in keep))
