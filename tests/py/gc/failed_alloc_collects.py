# The collection run by an allocation that fails reclaims what an explicit gc.collect() does:
# retrying after gc.collect() never succeeds where the automatic collection gave up.
import gc

ok_after_collect = 0
for i in range(12):
    try:
        l = [i] * 4000
    except MemoryError:
        l = None  # a heap fuller than usual (the compiler's leftovers): nothing to judge
        continue
    try:
        s = 'x' * 30000
    except MemoryError:
        gc.collect()
        try:
            s = 'x' * 30000
            ok_after_collect += 1
        except MemoryError:
            pass
    s = None
print(ok_after_collect)
