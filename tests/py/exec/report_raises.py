# An uncaught exception whose argument cannot be shown (its __repr__ raises) is still reported:
# the report is cut short, the failure is named, and the board goes on.
class Unshowable:
    def __repr__(self):
        raise KeyError(9)
print("start")
raise ValueError(Unshowable())
