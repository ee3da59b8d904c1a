# A request larger than the whole RAM raises MemoryError naming its size; the heap stays usable.
try:
    b = [0] * 1000000
except MemoryError as e:
    print("MemoryError", str(e).startswith("memory allocation failed, allocating "))
x = [i for i in range(100)]
print(sum(x))
