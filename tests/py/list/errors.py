# The errors of list operations and their texts.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(repr(type(e))[8:-2], e)

a = [1, 2, 3]
t(lambda: [].pop())
t(lambda: [1].pop(5))
t(lambda: a[3])
t(lambda: a[-4])
t(lambda: a['x'])
t(lambda: a[1.0])
t(lambda: a.index(7))
t(lambda: a.index(1, 1))
t(lambda: a.remove(7))
t(lambda: [1] < (1,))
t(lambda: [1] + (1,))
t(lambda: [1] * 'x')
t(lambda: list(1, 2))
t(lambda: list(5))
t(lambda: a.insert('x', 1))
def store():
    a[5] = 1
def delete():
    del a[-9]
t(store)
t(delete)
t(lambda: list.append(5, 1))
t(lambda: list.pop({}))
t(lambda: list.sort((3, 1)))
t(lambda: list.copy('ab'))
t(lambda: list.count(1, 2))
t(lambda: hash([]))
print(a)
