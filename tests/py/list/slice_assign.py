# Slice assignment and deletion with step 1; other steps are not supported.
cases = [
    (1, 3, []), (1, 1, (7, 8)), (0, None, [9]), (-2, None, [5, 6, 7]), (3, 1, [9]),
    (100, 200, [9]), (None, None, ()), (0, 5, [0, 1, 2, 3, 4]), (-100, 1, (8,)),
]
for start, stop, items in cases:
    a = [0, 1, 2, 3, 4]
    a[start:stop] = items
    print(a)
a = [0, 1, 2, 3, 4]
del a[1:3]
print(a)
del a[:]
print(a, len(a))
a = [1, 2, 3]
a[1:1] = a
print(a)
a[:] = a
print(a)
def s1(): a[::2] = [0]
def s2(): del a[::2]
def s3(): a[::-1] = []
def s4(): a[0:1] = 5
def s5(): a[0:1] = "ab"
def s6(): a[::0] = []
for f in [s1, s2, s3, s4, s5, s6]:
    try:
        f()
    except Exception as e:
        print(repr(type(e))[8:-2])
print(a)
