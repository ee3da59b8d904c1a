# Writing and reading files: text and bytes, positions, lines, appending, with blocks, closing.
import os
with open("/rw.txt", "w") as f:
    print(f.write("first line\n"), f.write("second\nthird"), f.tell())
print(f.read if False else "closed by with")
f = open("/rw.txt")
print(repr(f.read(5)), f.tell(), repr(f.readline()), repr(f.readline()), repr(f.readline()),
      repr(f.readline()))
f.seek(0)
print(f.readlines())
f.seek(-5, 2)
print(repr(f.read()), f.seek(0, 1), f.seek(3), f.seek(2, 1), repr(f.read(3)))
f.close()
f.close()  # closing twice does nothing
print([line for line in open("/rw.txt")])
with open("/rw.txt", "a") as f:
    f.write("!")
with open("/rw.txt", "a+") as f:
    f.write("?")
    f.seek(0)
    print(repr(f.read()))
data = bytes(range(256)) * 3
with open("/rw.bin", "wb") as f:
    print(f.write(data))
with open("/rw.bin", "rb") as f:
    back = f.read()
    print(type(back), len(back), back == data, f.read())
with open("/rw.bin", "r+b") as f:
    f.seek(100)
    f.write(b"XYZ")
    f.seek(98)
    print(f.read(7))
with open("/rw.bin", "rb") as f:
    buf = bytearray(5)
    print(f.readinto(buf), buf, f.tell(), f.readinto(memoryview(buf)[1:3]), buf)
    f.seek(-2, 2)
    print(f.readinto(buf), buf, f.readinto(buf))
with open("/rw.bin", "wb") as f:
    pass
print(os.stat("/rw.bin")[6], open("/rw.bin", "rb").read())
with open("/rw.txt", "w") as f:
    f.write("h\u00e9llo \u20ac\n")
with open("/rw.txt") as f:
    print(f.read(), end="")
with open("/rw.txt", "rb") as f:
    print(f.read())
with open("/rw.txt") as f:
    print(repr(f.read(2)), repr(f.read()), repr(f.read()), repr(f.read(-1)))
f = open("/rw.txt")
f.close()
try:
    f.read()
except OSError as e:
    print("read after close:", e.args)
try:
    open("/rw.txt", "r").write("x")
except OSError as e:
    print("write to a file opened for reading:", e.args)
os.remove("/rw.txt")
os.remove("/rw.bin")
