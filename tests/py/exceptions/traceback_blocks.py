# An uncaught exception through methods, a comprehension and a generator: one File line per frame, outermost first, with block names.
def a():
    b()
def b():
    c()
def c():
    raise ValueError
class K:
    def meth(self):
        return [x for x in self.gen()]
    def gen(self):
        yield 1
        a()
K().meth()
