# Indexing and slicing in long ASCII runs with one multi-byte character at every offset: each
# character and slice must match the text taken apart by iteration.
bad = []
checked = 0
for k in range(0, 100):
    for wide in ('é', '€', '😀'):
        t = 'a' * k + wide + ''.join(chr(98 + i % 20) for i in range(140 - k))
        chars = list(t)
        n = len(chars)
        for i in list(range(0, 8)) + list(range(k - 4, k + 5)) + list(range(28, 36)) + [n - 2, n - 1]:
            if not 0 <= i < n:
                continue
            checked += 1
            if t[i] != chars[i] or t[-n + i] != chars[i]:
                bad.append((k, wide, i))
            for j in (i + 1, i + 17, i + 33, i + 64, n):
                if t[i:j] != ''.join(chars[i:j]):
                    bad.append((k, wide, i, j))
print(checked, bad)
s = 'x' * 1000 + 'é' + 'y' * 1000
print(len(s), s[999:1003], s[1000], s[1001:1004], s.find('y'), s.index('é'), s[-1000:-997])
