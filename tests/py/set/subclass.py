# A class derived from set: its bound methods act on its native set, while a set method taken
# from the class refuses the instance itself.
class S(set):
    pass
s = S([3])
s.add(1)
s.update([2, 3])
print(len(s), 2 in s, sorted(s), sorted(s | {9}))
try:
    set.add(s, 4)
except TypeError:
    print('TypeError')
print(sorted(s))
