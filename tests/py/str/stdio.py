# The console streams: printed forms, writing, refused directions, close and with.
import sys
print(sys.stdin, sys.stdout, sys.stderr)
print(sys.stdout.write('hello\n'))
print(sys.stdout.write(b'bytes\n'))
print(sys.stdout.write('abc', 1))
print(sys.stdout.write('abcdef', 2, 3))
sys.stderr.write('to stderr\n')
for f in (lambda: sys.stdin.write('a'), lambda: sys.stdout.read(1), lambda: sys.stderr.readline()):
    try:
        f()
    except OSError as e:
        print('OSError', e.args[0])
print(sys.stdin.close() is sys.stdin, sys.stdout.close() is sys.stdout)
with sys.stdout as f:
    print(f is sys.stdout)
print(sys.stdout.write('still open\n'))
