# Arrays store packed items: 10,000 signed bytes take about 10 KB of heap whether built by
# appends (spare slots come 8 at a time) or in one go, not a word per item.
import gc
from array import array

def heap_growth(build):
    gc.collect()
    before = gc.mem_alloc()
    keep = build()
    gc.collect()
    return gc.mem_alloc() - before, keep

def by_appends():
    a = array('b')
    for i in range(10000):
        a.append(i % 100)
    return a

def by_extend():
    a = array('b', [1, 2])
    a.extend(bytes(9998))
    return a

for name, build in (("appends", by_appends), ("bytes", lambda: array('b', bytes(10000))),
                    ("extend", by_extend)):
    used, keep = heap_growth(build)
    # The collector scans the machine stack conservatively: a stale word there may keep one of
    # the buffers the appends outgrew (a few hundred bytes) alive. A word per item would be 40 KB.
    print(name, len(keep), 10000 <= used <= 10600)
