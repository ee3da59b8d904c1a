# range: construction, length, truth, indexing, slicing, printing, attributes, iteration.
print(range(3), range(0, 10, 2), range(5, 0, -1), range(-3, 3))
print(list(range(5)), list(range(2, 5)), list(range(10, 0, -3)), list(range(5, 0)))
print(len(range(10, 0, -3)), len(range(5, 0)), len(range(0, 10, 3)), bool(range(5, 0)), bool(range(1)))
print(range(5)[1:4], range(10)[::-1], range(0, 10, 2)[1:], range(10)[-2], range(0, 10, 3)[-1])
r = range(1, 10, 2)
print(r.start, r.stop, r.step, r[0], r[-1], 5 in r, 4 in r)
print(list(range(5)[::2]), list(range(10)[8:2:-3]), sum(range(101)))
def err(f):
    try:
        print(f())
    except Exception as e:
        print(repr(type(e))[8:-2], e)
err(lambda: range(1, 2, 0))
err(lambda: range(5)[5])
err(lambda: range(5)['a'])
err(lambda: range('a'))
err(lambda: range())
err(lambda: range(1, 2, 3, 4))
err(lambda: range(1, stop=2))
def store():
    r.start = 5
err(store)
