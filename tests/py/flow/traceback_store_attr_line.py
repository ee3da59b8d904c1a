# A failing attribute store is reported at its own line, also after stores that the instance
# takes in place (replacing and adding members) ran just before it in the same frame.
class P:
    @property
    def ro(self):
        return 1
class Q:
    pass
def f(p, q):
    q.a = 1
    q.a = 2
    q.b = 3
    try:
        p.ro = 5
    except AttributeError:
        print('caught', q.a, q.b)
    q.c = 4
    p.ro = 6
print('start')
f(P(), Q())
