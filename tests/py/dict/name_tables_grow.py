# Tables of names filled one name at a time, through every size a small table grows by, as a
# dict and as an instance's members: their order, and after a delete and two adds.
names = ['a', 'b', 'c', 'k', 'x', 'zz', 'name', 'value', 'self', 'append', 'q1', 'q2', 'q3', 'q4', 'q5', 'q6', 'q7']
for n in range(1, len(names) + 1):
    for rot in range(0, n, 3):
        ks = names[rot:n] + names[:rot]
        d = {}
        for k in ks:
            d[k] = 1
        class O: pass
        o = O()
        for k in ks:
            setattr(o, k, 1)
        print(n, rot, list(d), [k for k in dir(o) if k in names])
        del d[ks[0]]
        d[ks[0]] = 2
        d['new'] = 3
        print(list(d))
