# Slices of text with bounds of every kind, including bounds past the end and multi-byte text.
texts = ['', 'a', 'hello world', 'h\u00e9llo w\u00f6rld \u20ac!', '\u20ac' * 9 + 'abc' * 5]
bounds = [None, 0, 1, 3, 4, 5, 8, 100, -1, -3, -100]
for t in texts:
    out = []
    for a in bounds:
        for b in bounds:
            out.append(t[a:b])
    print(len(out), '|'.join(out)[:200])
    print(t[2:], t[:2], t[::1], t[5:2], t[0:0], t[3:3], t[1:-1])
s = 'x' * 5000 + 'abc'
print(s[5000:5003], s[4999:5001], len(s[10:4000]), s[5002:9999], s[9000:9001] == '')
try:
    'abc'[0:2:2]
except NotImplementedError as e:
    print('step refused')
