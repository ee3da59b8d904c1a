# With automatic collection off, garbage is not reclaimed: the heap grows until the board's
# memory is used up and MemoryError is raised. Turned back on, the same work runs for ever.
import gc

gc.disable()
failed = False
try:
    for i in range(2000):
        garbage = [0] * 250
except MemoryError:
    failed = True
print("failed while disabled:", failed)
garbage = None
gc.enable()
for i in range(2000):
    garbage = [0] * 250
print("enabled again: done")
print(gc.isenabled())
