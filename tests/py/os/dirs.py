# The current directory and path handling of os: relative names, chdir, listdir, mkdir, stat
# of the root, and a failed chdir.
import os
print(os.getcwd(), os.sep)
os.mkdir("/d1")
os.mkdir("/d1/sub")
with open("/d1/a.txt", "w") as f:
    f.write("abc")
os.chdir("/d1")
print(os.getcwd(), sorted(os.listdir()), sorted(os.listdir(".")), os.listdir("/d1/sub"))
print(os.stat("a.txt")[0], os.stat("a.txt")[6], os.stat("sub")[0], os.stat("sub/")[0])
os.chdir("sub")
print(os.getcwd(), os.listdir(".."))
os.chdir("..")
print(os.getcwd())
os.chdir("/")
print(os.getcwd(), "d1" in os.listdir(), "d1" in os.listdir("/"))
print(os.stat("/"))
print(os.stat("/d1")[0] == 0x4000, os.stat("/d1/a.txt")[0] == 0x8000)
for bad in ("/", "/d1", "d1/sub"):
    try:
        os.mkdir(bad)
    except OSError as e:
        print("mkdir", bad, e.args)
try:
    os.chdir("/no/such/dir")
except OSError as e:
    print("chdir failed", e.args, os.getcwd())
os.chdir("/")
try:
    os.stat("/d1/nothing")
except OSError as e:
    print("stat", e.args)
try:
    os.listdir("/nowhere")
except OSError as e:
    print("listdir", e.args)
try:
    os.rmdir("/d1")
except OSError as e:
    print("rmdir of a full directory", e.args)
os.remove("/d1/a.txt")
os.rmdir("/d1/sub")
os.rmdir("/d1")
print("d1" in os.listdir("/"))
