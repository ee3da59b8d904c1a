# Frames of special methods reached through operators and subscripts each get their entry.
class V:
    def __add__(self, other):
        return other.missing_attr
    def __getitem__(self, i):
        return V() + i
def use():
    return V()[5]
use()
