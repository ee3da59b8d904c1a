#!/usr/bin/env python3
"""The message generator: literals with escapes and adjacent parts are gathered exactly, the
code stays within 13 bits even for frequencies that would need deeper codes, every text decodes
back by the board's decoding rule, and bad messages are refused.

Usage: gen_messages_test.py GEN_MESSAGES
"""
import ast
import os
import re
import subprocess
import sys
import tempfile

GEN = sys.argv[1]
failed = passed = 0


def check(name, ok, detail=""):
    global failed, passed
    passed += bool(ok)
    failed += not ok
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else " " + detail))


def generate(sources):
    tmp = tempfile.mkdtemp()
    paths = []
    for i, text in enumerate(sources):
        p = os.path.join(tmp, "src%d.cpp" % i)
        open(p, "w", encoding="latin-1").write(text)
        paths.append(p)
    os.makedirs(os.path.join(tmp, "genhdr"))
    r = subprocess.run([GEN, tmp] + paths, capture_output=True, text=True)
    header = os.path.join(tmp, "genhdr", "messages.generated.h")
    return r, (open(header, encoding="latin-1").read() if r.returncode == 0 else None)


def array(header, name):
    m = re.search(r"\b%s\[\d+\] = \{(.*?)\};" % name, header, re.S)
    return [int(x) for x in m.group(1).replace("\n", " ").split(",") if x.strip()]


def plain(header):
    block = header[header.index("plain["):]
    block = block[:block.index("};")]
    # The generator writes C literals with octal escapes, which read the same as Python bytes.
    return [bytes(ast.literal_eval("b" + m))
            for m in re.findall(r'^\s*("(?:[^"\\]|\\.)*"),$', block, re.M)]


def decode(record, lengths, values):
    """Algorithm of the board's decompress()."""
    n, out, bit = record[0], bytearray(), 0
    while len(out) < n:
        code, max_code, searched, ln = 0, lengths[0], lengths[0], 0
        while True:
            code = code * 2 + ((record[1 + bit // 8] >> (7 - bit % 8)) & 1)
            bit += 1
            ln += 1
            if code < max_code:
                break
            max_code = max_code * 2 + lengths[ln]
            searched += lengths[ln]
        out.append(values[searched + code - max_code])
    return bytes(out)


def decodes_all(header):
    lengths, values = array(header, "lengths"), array(header, "values")
    offsets, blob = array(header, "offset"), array(header, "blob")
    texts = plain(header)
    return lengths, [decode(blob[o:], lengths, values) for o in offsets], texts


# Escapes, adjacent literals, spacing and comments inside the macro call.
src = r'''
KO_ERROR_TEXT("tab\there\n") KO_ERROR_TEXT( "quote \" and \\ backslash" )
KO_ERROR_TEXT("hex \x41\x62 octal \101\60 end")
KO_ERROR_TEXT("joined " /* a comment */ "from " "three")
KO_ERROR_TEXT("")
#define KO_ERROR_TEXT(s) not_a_literal(s)
X_KO_ERROR_TEXT("not gathered: another macro's name")
'''
r, header = generate([src, 'KO_ERROR_TEXT("tab\\there\\n")  // a duplicate is kept once\n'])
check("escapes_and_joins", r.returncode == 0, r.stderr)
if header:
    lengths, decoded, texts = decodes_all(header)
    expected = sorted([b"tab\there\n", b'quote " and \\ backslash', b"hex Ab octal A0 end",
                       b"joined from three", b""])
    check("gathered_texts", texts == expected, repr(texts))
    check("decode_back", decoded == texts, repr(decoded))

# Fibonacci frequencies make an unlimited Huffman code about 20 bits deep.
chars = "abcdefghijklmnopqrstuv"  # 22 symbols: an unlimited code would be 21 bits deep
fib = [1, 1]
while len(fib) < len(chars):
    fib.append(fib[-1] + fib[-2])
body = "".join(c * f for c, f in zip(chars, fib))
msgs = [body[i:i + 200] for i in range(0, len(body), 200)]
r, header = generate(["\n".join('KO_ERROR_TEXT("%s")' % m for m in msgs)])
check("skewed_generates", r.returncode == 0, r.stderr)
if header:
    lengths, decoded, texts = decodes_all(header)
    kraft = sum(n << (13 - (i + 1)) for i, n in enumerate(lengths))
    check("at_most_13_bits", len(lengths) == 13 and sum(lengths) == len(set(body)) == len(chars), str(lengths))
    check("complete_code", kraft == 1 << 13, str(kraft))
    check("skewed_decode_back", decoded == texts and len(texts) == len(set(msgs)))

# Refused: a text of 256 bytes, a NUL, an unterminated literal.
for name, text in [("too_long", 'KO_ERROR_TEXT("%s")' % ("x" * 256)),
                   ("nul_byte", r'KO_ERROR_TEXT("a\0b")'),
                   ("unterminated", 'KO_ERROR_TEXT("abc\n")')]:
    r, _ = generate([text])
    check("refuses_" + name, r.returncode != 0 and "gen_messages" in r.stderr, r.stderr)

print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
