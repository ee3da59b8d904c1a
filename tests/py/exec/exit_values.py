# sys.exit with a value whose str() raises ends the program like any other exit: the failure is
# named on the error channel and the board goes on.
import sys
class Unprintable:
    def __str__(self):
        raise KeyError(9)
print("start")
sys.exit(Unprintable())
