# Indexing and slicing of long texts, ASCII and mixed with multi-byte characters at every offset
# from a word boundary, from the start and from the end, for heap strings and a slice of one.
base = ''.join(chr(48 + i % 43) for i in range(300))
texts = [base, 'é' + base, 'ab€' + base[:100] + '😀' + base, base[:37] + 'ü' + base[37:]]
texts.append(texts[2][5:250])
for t in texts:
    n = len(t)
    out = []
    for i in list(range(0, 40)) + list(range(40, n, 17)) + [n - 1]:
        out.append(t[i])
        out.append(t[-i - 1])
        out.append(t[i:i + 5])
        out.append(t[i + 3:i + 19])
    print(n, ''.join(out))
    print(t.find('5', 150), t.index('<', 60), t[n // 2:][:7], t[:-200][-3:])
for t in ('', 'x', 'é'):
    try:
        t[len(t)]
    except IndexError as e:
        print('IndexError', e)
lit = 'an interned literal of some length, indexed at every place'
print(''.join(lit[i] + lit[-i - 1] for i in range(len(lit))), lit[21:40])
