# os facts: uname, times of entries, utime, statvfs, and what the board cannot do.
import os
u = os.uname()
print(u.sysname, u.nodename, u.release, u.machine, u.version == u[3], len(u))
with open("/t.txt", "w") as f:
    f.write("x")
st = os.stat("/t.txt")
print(st[7], st[8], st[9], st[6])
os.utime("/t.txt", (0, 1700000001))
print(os.stat("/t.txt")[8])
os.utime("/t.txt", (0, 315532800))
print(os.stat("/t.txt")[8])
for times in ((1, 2, 3), [1, 2], (1, "2"), None):
    try:
        os.utime("/t.txt", times)
    except TypeError as e:
        print("TypeError", e)
try:
    os.utime("/t.txt", (0, 100))
except OSError as e:
    print("before 1980", e.args)
try:
    os.utime("/none.txt", (0, 1700000000))
except OSError as e:
    print("missing", e.args)
os.remove("/t.txt")
v = os.statvfs("/")
print(len(v), v[0], v[1], v[0] == v[1], v[3] == v[4], 0 < v[3] <= v[2], v[5:])
print(os.statvfs("/lib") == v)
for call in (lambda: os.urandom(4), lambda: os.urandom(0), lambda: os.getenv("HOME")):
    try:
        call()
    except NotImplementedError as e:
        print("NotImplementedError", e.args)
print(os.sync())
