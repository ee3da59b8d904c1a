# Which keys a dict or set lookup compares with (and so whose __eq__ runs) follows the table's
# probe from the start slot to the first empty slot: a key of a class whose __eq__ is recorded
# shows each comparison, also for lookups of absent keys next to it.
calls = []

class Loud:
    def __init__(self, name, h):
        self.name = name
        self.h = h
    def __hash__(self):
        return self.h
    def __eq__(self, other):
        calls.append(self.name)
        return False

def probe(what, f):
    del calls[:]
    r = f()
    print(what, r, calls)

# Integers in their own slots and one recording key in the slot after them.
a = {}
for i in range(30):
    a[i] = i
a[Loud("next", 30)] = "a"
probe("miss next to it", lambda: 29 + 37 in a)
probe("hit next to it", lambda: a[29])
# Integers only, probed with a recording key.
b = {}
for i in range(30):
    b[i] = i
probe("recording key", lambda: Loud("probe", 27) in b)
probe("recording key, get", lambda: b.get(Loud("get", 20)))

d = {}
for i in range(30):
    d[i] = i
d[Loud("home", 30)] = "a"        # its own slot, right after the integers
d[Loud("moved", 3)] = "b"        # slot 3 is taken: it lands after "home"
probe("miss before it", lambda: 66 in d)
probe("miss far away", lambda: 35 in d)
probe("hit", lambda: d[29])
probe("miss in a cluster", lambda: 29 + 37 * 2 in d)
probe("get of absent", lambda: d.get(3 + 37))
d[3 + 37] = "c"
probe("store then load", lambda: d[3 + 37])
for i in range(0, 30, 2):
    del d[i]
probe("miss after deletions", lambda: 66 in d)
probe("str miss", lambda: "zz" in d)

s = set(range(30))
s.add(Loud("in set", 30))
probe("set miss", lambda: 66 in s)
s.discard(5)
probe("set miss after removal", lambda: 5 + 37 in s)
print(sorted(k for k in d if isinstance(k, int)), len(d), len(s))
