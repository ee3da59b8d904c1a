# Marking reaches the end of long chains and wide fans, and the heap grows past its first area
# for live data and reclaims it once the data is dropped.
import gc


def chain_and_fan():
    # A chain 1000 deep: far deeper than the collector's mark stack.
    chain = None
    for i in range(1000):
        chain = [chain, i]
    gc.collect()
    n = 0
    node = chain
    while node is not None:
        n += 1
        node = node[0]
    print("chain", n)

    # A fan of 300 small lists, each holding a list of its own, all reachable from one list.
    fan = [[[i]] for i in range(300)]
    gc.collect()
    t = 0
    for x in fan:
        t += x[0][0]
    print("fan", t)
    # Together these need more than the first 8 KiB area.
    print(gc.mem_alloc() > 8192)


# Each round needs about half of the board's free memory: rounds can only follow one another
# if the heap gives back what the earlier ones dropped.
for r in range(4):
    chain_and_fan()
print("rounds done")
