# Heap churn: dicts that grow, lose keys and grow again, lists and strings built piece by piece,
# with collections in between. Everything that is kept must still hold what was put in.
import gc


def run(rounds):
    keep = {}
    for r in range(rounds):
        d = {}
        for i in range(120):
            d[i * 7 + r] = str(i)
        for i in range(0, 120, 2):
            del d[i * 7 + r]
        for i in range(0, 120, 4):
            d[i * 7 + r] = "again"
        s = ""
        for i in range(40):
            s += chr(97 + (i + r) % 26)
        lst = []
        for i in range(200):
            lst.append(i * r)
        keep[r] = (d, s, lst)
        if r % 3 == 0:
            gc.collect()
    return keep


keep = run(12)
gc.collect()
ok = True
for r in range(12):
    d, s, lst = keep[r]
    if len(d) != 90 or d[7 * 3 + r] != "3" or d[7 * 4 + r] != "again" or (7 * 2 + r) in d:
        ok = False
    if len(s) != 40 or s[0] != chr(97 + r % 26):
        ok = False
    if sum(lst) != r * 19900:
        ok = False
print(ok, len(keep))
