# Loops over small integers and floats allocate nothing per iteration: the memory taken by a
# run does not grow with the number of iterations (only the range object itself is allocated).
import gc

def ints(n):
    t = 0
    i = 0
    while i < n:
        t = (t + i * 3) % 1000003
        i += 1
    for j in range(n):
        t ^= j << 2
        if t > 5 and j != 3:
            t -= 1
    return t

def floats(n):
    x = 0.5
    for i in range(n):
        x = x * 1.0001 + 0.25 - i / 7
        if x > 1e6 or x < -1e6:
            x = 0.5
    return x

def cost(f, n):
    gc.collect()
    gc.disable()
    before = gc.mem_alloc()
    f(n)
    used = gc.mem_alloc() - before
    gc.enable()
    return used

ints(10)
floats(10)
for f in (ints, floats):
    small, large = cost(f, 1000), cost(f, 20000)
    print(small == large, small <= 32)
