class Base:
    count = 0

    def __init__(self, name, *args, **kwargs):
        self.name = name
        Base.count += 1

    @property
    def label(self):
        return f"{self.name!r:>10} #{Base.count}"

    @staticmethod
    def make(*names):
        return [Base(n) for n in names if n]


class Child(Base):
    def __repr__(self):
        return "Child(%s)" % (self.name,)

    def __eq__(self, other):
        return isinstance(other, Child) and other.name == self.name
