# The gc module: its functions, automatic collection switching, and the free/used figures.
import gc

print(gc.collect())
print(gc.isenabled())
print(gc.disable(), gc.isenabled())
print(gc.enable(), gc.isenabled())

free = gc.mem_free()
used = gc.mem_alloc()
print(isinstance(free, int), isinstance(used, int))
print(free > 0, used > 0)
print(free + used >= 7936)

# Garbage is reclaimed: after a collection the used figure drops back. The garbage is made in
# a function, so that no stale slot of this frame's value stack still refers to it.
def make_junk():
    junk = [[i, i, i, i, i, i] for i in range(20)]
    return gc.mem_alloc()


gc.collect()
before = gc.mem_alloc()
print(make_junk() > before)
gc.collect()
print(gc.mem_alloc() < before + 1000)

# Allocating far more than the first area over time works: areas are added and collected.
total = 0
for i in range(200):
    b = [0] * 250
    total += len(b)
print(total)
