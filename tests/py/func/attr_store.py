# Attribute stores on instances: plain members, class attributes shadowed and uncovered,
# properties and descriptors that take the store, deletion, and stores in a loop.
class Plain:
    shared = 'class'
p = Plain()
p.x = 1
p.x += 1
p.shared = 'inst'
print(p.x, p.shared, Plain.shared)
del p.shared
print(p.shared)
try:
    del p.missing
except AttributeError:
    print('missing attribute')
for i in range(50):
    setattr(p, 'a%d' % (i % 7), i)
    p.last = i
print(p.last, p.a0, p.a6)

class Prop:
    def __init__(self):
        self._v = 0
    @property
    def v(self):
        return self._v
    @v.setter
    def v(self, value):
        print('setter', value)
        self._v = value * 10
q = Prop()
q.v = 3
q.v = 4
print(q.v)

class Desc:
    def __set__(self, obj, value):
        print('descriptor set', value)
    def __get__(self, obj, owner):
        return 'descriptor get'
class UsesDesc:
    d = Desc()
u = UsesDesc()
u.d = 7
print(u.d)

class Child(Prop):
    pass
c = Child()
c.v = 5
print(c.v, c._v)
