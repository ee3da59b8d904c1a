# Renaming and removing entries: rename in the current directory, onto an existing file
# (replaced) or directory (EISDIR); remove of a directory (EISDIR), rmdir of a file (ENOTDIR).
import os
def put(name, text):
    with open(name, "w") as f:
        f.write(text)
def show(name):
    with open(name) as f:
        return f.read()
os.mkdir("/e")
os.chdir("/e")
put("one.txt", "1")
put("two.txt", "2")
os.mkdir("dir")
os.rename("one.txt", "uno.txt")
print(sorted(os.listdir()))
os.rename("uno.txt", "two.txt")
print(sorted(os.listdir()), show("two.txt"))
put("three.txt", "3")
for name, call in (("rename onto a directory", lambda: os.rename("three.txt", "dir")),
                   ("remove of a directory", lambda: os.remove("dir")),
                   ("rmdir of a file", lambda: os.rmdir("three.txt")),
                   ("remove of a missing file", lambda: os.remove("gone.txt")),
                   ("rename of a missing file", lambda: os.rename("gone.txt", "two.txt"))):
    try:
        call()
        print(name, "done")
    except OSError as e:
        print(name, e.args)
print(sorted(os.listdir()), show("two.txt"))
os.rename("/e/three.txt", "/e/dir/3.txt")
print(os.listdir("dir"))
os.unlink("dir/3.txt")
os.rmdir("dir")
os.remove("two.txt")
os.chdir("/")
os.rmdir("/e")
print("e" in os.listdir())
