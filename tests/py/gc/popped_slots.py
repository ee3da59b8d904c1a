# Values a consumer has taken off the value stack (the items of a built tuple, list or set) do
# not stay reachable from the slots they were popped from: once the built container is dropped,
# a collection frees them, in a function and at module level.
import gc


def inline(kind):
    gc.collect()
    before = gc.mem_alloc()
    if kind == 0:
        t = (0, 0, [kind] * 6000)
    elif kind == 1:
        t = [0, 0, [kind] * 6000]
    else:
        t = {0, 1, bytes(24000)}
    t = None
    gc.collect()
    return gc.mem_alloc() - before


for kind in range(3):
    print(("tuple", "list", "set")[kind], "left", inline(kind) < 2048)

gc.collect()
before = gc.mem_alloc()
t = (0, 0, [5] * 6000)
t = None
gc.collect()
print("module level, left", gc.mem_alloc() - before < 2048)
