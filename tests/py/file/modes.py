# open() checks its mode: exactly one of r w x a, at most one +, at most one of b t; the mode
# picks the file type (FileIO for bytes, TextIOWrapper for text).
for mode in ("rw", "rr", "r++", "rbt", "q", "", "bb", "wa", "r+b+"):
    try:
        open("/modes.txt", mode)
        print(mode, "accepted")
    except ValueError as e:
        print(repr(mode), "ValueError", e)
for mode in ("w", "rb+", "wt", "a+", "r", "rb", "ab", "r+"):
    f = open("/modes.txt", mode)
    print(mode, type(f), repr(f)[:repr(f).index(" ")])
    f.close()
import os
os.remove("/modes.txt")
f = open("/modes.txt", "x")
f.write("new")
f.close()
try:
    open("/modes.txt", "x")
except OSError as e:
    print("x on an existing file:", e.args)
try:
    open("/no/such.txt")
except OSError as e:
    print("missing:", e.args)
try:
    open("/missing.txt", "rb")
except OSError as e:
    print("missing:", e.args)
try:
    open("/modes.txt", "w", encoding="utf-8", buffering=0).close()
    print("buffering and encoding are accepted")
    open(b"/modes.txt").close()
    print("bytes path")
    open(5)
except TypeError as e:
    print("TypeError", e)
os.remove("/modes.txt")
