# slice objects: printing, attributes, indices() and their use as subscripts.
s = slice(1, None, -1)
print(s, slice(3), slice(1, 2), s.start, s.stop, s.step)
print(slice(1, None, -1).indices(5), slice(None).indices(3), slice(-100, 100).indices(4))
print(slice(None, None, -2).indices(0), slice(10, -10, -1).indices(5), slice(-2, -1).indices(5))
print([0, 1, 2, 3, 4][slice(1, 4, 2)], 'abcde'[slice(None, 2)])
def err(f):
    try:
        print(f())
    except Exception as e:
        print(repr(type(e))[8:-2], e)
err(lambda: slice(None, None, 0).indices(3))
err(lambda: slice(1, 2, 3, 4))
err(lambda: slice('a').indices(3))
err(lambda: hash(slice(1)))
