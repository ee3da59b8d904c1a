# Sorting: integers, strings, a key function and a reversed sort of tuples.
def run(n):
    seed = 12345
    nums = []
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) % 2147483648
        nums.append(seed % 100000)
    words = [str(v) for v in nums]
    a = sorted(nums)
    b = sorted(words)
    c = sorted(nums, key=lambda v: (v % 1000, v))
    pairs = [(v % 97, v) for v in nums]
    pairs.sort(reverse=True)
    return a[n // 2] + int(b[n // 3]) + c[n // 4] + pairs[0][1]

print(sum(run(1000) for _ in range(150)))
