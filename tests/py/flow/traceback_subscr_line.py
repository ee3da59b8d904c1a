# A failing subscript is reported at its own line, also when subscripts and attribute loads that
# succeed ran just before it in the same frame.
class P:
    def __init__(self):
        self.a = 1
def f(o):
    d = {'k': 1}
    l = [1]
    d['k'] = o.a
    y = d['k'] + l[0]
    return d['j']
print('start')
f(P())
