# Block names of class bodies (nested too), __init__ reached from a class call, and a property getter.
class Outer:
    class Inner:
        def __init__(self):
            self.v = self.compute
        @property
        def compute(self):
            return {}['missing']
    made = Inner()
