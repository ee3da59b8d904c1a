# Files take and fill any buffer: bytearray, memoryview slices, arrays and struct's bytes.
from array import array
import struct
with open('/bin.dat', 'wb') as f:
    print(f.write(bytearray(b'abc')), f.write(memoryview(b'xdefx')[1:4]), f.write(array('h', [0x4847])))
    print(f.write(struct.pack('<I', 0x4c4b4a49)))
with open('/bin.dat', 'rb') as f:
    b = bytearray(4)
    print(f.readinto(b), b)
    m = memoryview(bytearray(8))
    print(f.readinto(m[2:]), bytes(m))
    a = array('b', [0, 0])
    print(f.readinto(a), a)
with open('/bin.dat', 'rb') as f:
    data = f.read()
print(data, struct.unpack('<3s3s2sI', data))
import os
os.remove('/bin.dat')
print('/bin.dat' in ['/' + n for n in os.listdir('/')])
