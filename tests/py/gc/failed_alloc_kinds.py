# A large allocation that fails collects first, and that collection reclaims what an explicit
# gc.collect() does: retrying after gc.collect() never succeeds where the allocation gave up,
# and gc.collect() in the handler finds next to nothing left to free. Each loop rebinds a large
# sequence and then asks for one large block, over a table of kinds and sizes, in a function
# (through calls) and at module level (inline).
import gc

lists = (
    ("mul", lambda n: [1] * n),
    ("range", lambda n: list(range(n))),
    ("tuple", lambda n: tuple(range(n))),
)
bigs = (
    ("str", lambda n: "x" * n),
    ("bytes", lambda n: bytes(n)),
    ("bytearray", lambda n: bytearray(n)),
    ("list", lambda n: [0] * (n // 4)),
)
sizes = ((3000, 30000), (4000, 30000), (5000, 25000), (2000, 40000))


def report(where, kind, n_list, n_big, retried, left):
    if retried or left > 2048:
        print(where, kind, n_list, n_big, "retry succeeded", retried, "freed later", left)


def trial(make_list, make_big, n_list, n_big):
    retried = 0
    left = 0
    for i in range(8):
        try:
            l = make_list(n_list)
        except MemoryError:
            l = None  # the sequence itself does not fit: nothing to judge
            continue
        try:
            s = make_big(n_big)
        except MemoryError:
            before = gc.mem_alloc()
            gc.collect()
            left = max(left, before - gc.mem_alloc())
            try:
                s = make_big(n_big)
                retried += 1
            except MemoryError:
                pass
        s = None
    return retried, left


for lname, make_list in lists:
    for bname, make_big in bigs:
        for n_list, n_big in sizes:
            retried, left = trial(make_list, make_big, n_list, n_big)
            report("call", lname + " " + bname, n_list, n_big, retried, left)

for kind in range(6):
    for n_list, n_big in sizes:
        retried = 0
        left = 0
        for i in range(8):
            try:
                if kind < 3:
                    l = [i] * n_list
                else:
                    l = list(range(n_list))
            except MemoryError:
                l = None
                continue
            for attempt in range(2):
                try:
                    if kind % 3 == 0:
                        s = "x" * n_big
                    elif kind % 3 == 1:
                        s = bytes(n_big)
                    else:
                        s = bytearray(n_big)
                    retried += attempt
                    break
                except MemoryError:
                    if attempt == 0:
                        before = gc.mem_alloc()
                        gc.collect()
                        left = max(left, before - gc.mem_alloc())
            s = None
        report("inline", kind, n_list, n_big, retried, left)
print("done")
