# Each of 15 nested frames catches the exception from below and raises a new one: nothing is
# chained, so the final report holds only the frames the last exception passed through.
def deep(n):
    try:
        if n == 0:
            raise ValueError(0)
        deep(n - 1)
    except ValueError as e:
        raise ValueError(e.args[0] + 1)
try:
    deep(15)
except ValueError as e:
    print('caught', e.args)
def run():
    deep(3)
run()
