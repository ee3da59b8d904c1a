# Runaway recursion ends in a RuntimeError, not a crash; every frame is listed.
def rec(n):
    return rec(n + 1)
rec(0)
