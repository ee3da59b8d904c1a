#!/usr/bin/env python3
"""The board image keeps message texts only in compressed form: no gathered message text (of a
length that cannot occur by chance) appears as plain bytes in the image.

Usage: no_plain_messages.py FIRMWARE.elf MESSAGES_HEADER
"""
import ast
import re
import subprocess
import sys
import tempfile

elf, header = sys.argv[1], sys.argv[2]
text = open(header, encoding="utf-8").read()
block = text[text.index("plain["):text.index("};", text.index("plain["))]
messages = [ast.literal_eval(m) for m in re.findall(r'^\s*("(?:[^"\\]|\\.)*"),$', block, re.M)]
with tempfile.NamedTemporaryFile() as f:
    subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", elf, f.name], check=True)
    image = open(f.name, "rb").read()
checked = [m for m in messages if len(m) >= 12]
found = [m for m in checked if m.encode("latin-1") in image]
for m in found:
    print("plain copy in the image: %r" % m)
print("%d passed, %d failed" % (len(checked) - len(found), len(found)))
sys.exit(1 if found or not checked else 0)
