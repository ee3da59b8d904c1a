# Method calls on built-in objects that the interpreter shortens (methods of built-in types it
# remembers, one- and two-argument methods called directly, list.append storing in place), next
# to the calls that must take the general path; every answer must be the general one.

# One call site, objects of several types: each call finds the object's own method.
class Popper:
    def pop(self):
        return 'popper'
def pop_of(o):
    return o.pop()
for o in [[1, 2], {3}, Popper(), [4], {5: 6}.keys, 'x']:
    try:
        print(type(o), pop_of(o))
    except (AttributeError, TypeError) as e:
        print(type(o), repr(e))

# More methods than the interpreter remembers at once, in one loop: every round the same.
def round_of(l, d, s, t, text):
    return (l.count(1), l.index(2), d.get('a'), d.get('z', 0), sorted(d.keys()), s.copy() == s,
            t.count(3), t.index(3), text.upper(), text.startswith('ab'), text.find('c'),
            '-'.join([text, text]), b'AB'.lower(), text.split('b'), 'X'.lower())
rounds = [round_of([1, 2, 1], {'a': 1, 'b': 2}, {1, 2}, (3, 4, 3), 'abc') for _ in range(3)]
print(rounds[0])
print(rounds[0] == rounds[1] == rounds[2])

# The same names on str objects made at run time and on interned ones.
made = ''.join(['ab', 'c'])
for s in ['abc', made, made + '', 'ABC'.lower()]:
    print(s.upper(), s.count('b'), s.endswith('c'))

# Wrong argument counts, keywords and receivers of another type take the general call and raise
# what it raises; an error raised by the method itself passes through unchanged.
l = [1]
cases = [
    ('append()', lambda: l.append()),
    ('append(1, 2)', lambda: l.append(1, 2)),
    ('append(x=1)', lambda: l.append(x=1)),
    ('list.append(5, 1)', lambda: list.append(5, 1)),
    ('list.append()', lambda: list.append()),
    ('upper(1)', lambda: 'a'.upper(1)),
    ('get()', lambda: {}.get()),
    ('keys(1)', lambda: {}.keys(1)),
    ('index(9)', lambda: l.index(9)),
    ('pop(7)', lambda: {}.pop(7)),
    ('str.upper(3)', lambda: str.upper(3)),
    # Methods of a variable count: each count they accept, one below and one above.
    ('get(k)', lambda: {1: 2}.get(1)),
    ('get(k, d)', lambda: {1: 2}.get(5, 'd')),
    ('get(k, d, x)', lambda: {1: 2}.get(5, 'd', 'x')),
    ('pop()', lambda: [1, 2].pop()),
    ('pop(0)', lambda: [1, 2].pop(0)),
    ('pop(0, 1)', lambda: [1, 2].pop(0, 1)),
    ('pop() empty', lambda: [].pop()),
    ('split()', lambda: 'a b'.split()),
    ('split(sep, n)', lambda: 'a,b,c'.split(',', 1)),
    ('split(sep, n, x)', lambda: 'a,b,c'.split(',', 1, 2)),
    ('dict.get(5, 1)', lambda: dict.get(5, 1)),
    # Methods that take keywords, called with and without them.
    ('sort()', lambda: sorted([3, 1, 2])),
    ('sort(reverse)', lambda: [3, 1, 2].sort(reverse=True)),
    ('format', lambda: '{}-{x}'.format(1, x=2)),
    ('format()', lambda: 'plain'.format()),
    ('max', lambda: max([4, 9, 2])),
    ('max(key)', lambda: max([4, 9, 2], key=lambda v: -v)),
]
for name, call in cases:
    try:
        print(name, call())
    except Exception as e:
        print(name, repr(e))
print(l)

# list.append: through the instance, the class, a bound method kept aside, on a subclass that
# overrides it and on one that does not; lists grow past their first slots.
class Tagged(list):
    def append(self, v):
        list.append(self, ('tag', v))
class Plain(list):
    pass
a, t, p = [], Tagged(), Plain()
keep = a.append
for i in range(20):
    a.append(i)
    list.append(a, -i)
    keep(i * 100)
    t.append(i)
    p.append(i)
print(len(a), a[:6], a[-3:])
print(len(t), t[:2], len(p), p[-2:])
r = a.append(1)
print(r, a.pop(), len(a))

# A method call reaches the polling point and returns a value used at once.
print([].append(3) is None, len([0, 1, 2].copy()), {'k': 9}.get('k') + 1)

# An error inside a built-in method called from a function shows that function's line.
def fails():
    x = [1, 2]
    x.append(3)
    return x.index(4)
fails()
