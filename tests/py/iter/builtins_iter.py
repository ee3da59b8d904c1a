# enumerate, filter, map, zip and reversed, and iteration by __getitem__.
print(list(enumerate('ab')), list(enumerate('ab', 5)), list(enumerate([], 3)))
print(list(filter(None, [0, 1, '', 'x', [], [0]])), list(filter(lambda x: x > 1, range(4))))
print(list(map(abs, [-1, 2, -3])), list(map(lambda a, b: a + b, [1, 2, 3], [10, 20])))
it = iter([1, 2, 3])
calls = []
def f(a, b):
    calls.append(a)
    return a + b
print(list(map(f, it, [10])), calls, list(it))
print(list(zip()), list(zip('ab', 'xyz')), list(zip([1, 2], (3, 4), 'ab')))
print(list(reversed([1, 2, 3])), list(reversed((1,))), list(reversed('abc')), list(reversed(range(3))))
class R:
    def __reversed__(self):
        return 'custom'
print(reversed(R()))
class G:
    def __getitem__(self, i):
        if i > 2:
            raise IndexError
        return i * 10
class H:
    def __getitem__(self, i):
        if i > 1:
            raise StopIteration
        return i
class K:
    def __getitem__(self, i):
        raise KeyError(i)
print(list(G()), list(H()), 20 in G())
try:
    list(K())
except KeyError as e:
    print('KeyError', e)
e = enumerate([7])
print(next(e), iter(e) is e)
def err(f):
    try:
        print(f())
    except Exception as e:
        print(repr(type(e))[8:-2], e)
err(lambda: enumerate('ab', start=5))
err(lambda: enumerate('ab', 'x'))
err(lambda: filter(None))
err(lambda: map(abs))
err(lambda: zip(1))
err(lambda: reversed(5))
err(lambda: reversed([1], [2]))
