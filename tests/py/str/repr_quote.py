# The quoted forms of str and bytes.
texts = ['', 'abc', "it's", 'say "hi"', 'both \' and "', 'back\\slash', 'tab\tnl\ncr\r',
         '\x00\x1f\x7f', '\x80\xa0\xad\xae', 'é€😀', '\u2000\u200f\u2010\u2028\u2029', '\uffff', '\U0001ffff']
for s in texts:
    print(repr(s))
    print(s == eval(repr(s)))
blobs = [b'', b'abc', b"it's", b'"', b'\'"', b'\\', b'\t\n\r', b'\x00\x7f\x80\xff', bytes(range(0x20, 0x28))]
for b in blobs:
    print(repr(b))
    print(b)
print(str('abc'), str(b'ab'), '%s|%r' % ("'", '"'))
print(['a', 'é', "'"], ('x',), {'k': 'v'})
