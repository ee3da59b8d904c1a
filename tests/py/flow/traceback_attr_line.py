# A failing attribute load is reported at its own line, also when loads of attributes, dict
# items and list items that succeed ran just before it in the same frame.
class P:
    def __init__(self):
        self.a = 1
def f(o):
    d = {'k': 1}
    l = [1]
    d['k'] = o.a
    y = d['k'] + l[0]
    return o.missing
print('start')
f(P())
