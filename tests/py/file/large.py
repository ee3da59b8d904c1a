# A file over many clusters: written in pieces, read back whole and by seeking around in it
# (a file opened for reading alone seeks through its cluster map).
import os
size = 16 * 1024
block = bytes((i * 7 + 3) & 255 for i in range(256))
with open("/large.bin", "wb") as f:
    for i in range(size // 256):
        f.write(block)
print(os.stat("/large.bin")[6])
with open("/large.bin", "rb") as f:
    data = f.read()
print(len(data), data == block * (size // 256))
with open("/large.bin", "rb") as f:
    ok = True
    for pos in (0, 1, 511, 512, 513, 4096, 10000, 16383, 8191, 1):
        f.seek(pos)
        ok = ok and f.read(1)[0] == block[pos % 256]
    print("seeks", ok, f.seek(0, 2), f.read(), f.seek(-1, 2), f.read())
    f.seek(size + 100)
    print(f.tell(), f.read())
os.remove("/large.bin")
