# The edge cases of math, struct, time and rainbowio, and the clocks: sleeping advances the
# monotonic clocks by at least the time slept.
import math, struct, time, rainbowio

print(math.log(8, 2), math.sqrt(-0.0), math.isinf(float('nan')), math.isfinite(float('nan')))
print(math.isinf(float('inf')), math.isinf(-1e38 * 10), math.isfinite(3.4e38), math.isnan(float('nan')))
print(math.e, math.pi, math.copysign(2, -0.0), math.fabs(-0.0), math.pow(-8, 1 / 3))
print(math.exp(1000), math.exp(-1000), math.fmod(1, float('inf')), math.atan2(0.0, -1.0))
print(type(math.floor(2.5)), math.floor(1e20), math.trunc(-0.5), math.ceil(-0.5), math.frexp(0))
print(math.ldexp(1, 1e10), math.ldexp(1, -1e10), math.ldexp(3, 2.9), math.modf(-2.5), math.degrees(math.pi))
print(math.sqrt(4), math.log(1), type(math.sqrt(4)), math.radians(180), math.pow(2, -1))

print(struct.calcsize('bi'), struct.calcsize('<bi'), struct.pack('<2sh', b'abc', 1))
print(struct.unpack_from('<h', b'\x01\x02\x03', -2), struct.calcsize('@hq'), struct.calcsize('>hq'))
print(struct.pack('<e', 1e6), struct.pack('>e', -1e-9), struct.unpack('<e', b'\x00\x7c'))
try:
    struct.pack('<hh', 1)
except ValueError as e:
    print(repr(e))
buf = bytearray(b'\xee' * 6)
try:
    struct.pack_into('<hhh', buf, 0, 1, 2)
except ValueError as e:
    print(repr(e), buf)

t = time.localtime(946684800)
print(t, t.tm_wday, t.tm_yday, t[0], len(t), type(t))
print(time.localtime(951782400.9)[:3], time.localtime(2147483648)[:6], time.localtime(4102444799)[:8])
print(time.mktime((2020, 13, 1, 0, 0, 0, 0, 0, 0)) == time.mktime((2021, 1, 1, 0, 0, 0, 0, 0, 0)))
print(time.mktime(time.localtime(1234567890)), time.mktime((2000, 1, 1, 0, 0, -1, 0, 0, 0)))
print(time.mktime((2024, 2, 30, 24, 0, 0, 9, 9, 9)), time.localtime(time.mktime((2024, 2, 30, 24, 0, 0, 0, 0, 0)))[:3])
s = time.struct_time([2001, 2, 3, 4, 5, 6, 0, 34, 0])
print(s, s.tm_mday, s == (2001, 2, 3, 4, 5, 6, 0, 34, 0), time.mktime(s))

print(type(time.monotonic()), type(time.monotonic_ns()), time.monotonic_ns() > 0)
t0 = time.monotonic_ns()
m0 = time.monotonic()
time.sleep(0.25)
t1 = time.monotonic_ns()
print(250000000 <= t1 - t0 < 400000000, 0.24 <= time.monotonic() - m0 < 0.4)
time.sleep(0)
time.sleep(-0.0004)
print(time.sleep(0.001))

print([hex(rainbowio.colorwheel(n)) for n in (0, 85, 170, 255, 42, 127.5, 200)])
print(rainbowio.colorwheel(256) == rainbowio.colorwheel(0), rainbowio.colorwheel(-1) == rainbowio.colorwheel(255))
print(rainbowio.colorwheel(512 + 85), rainbowio.colorwheel(float('nan')), rainbowio.colorwheel(1e30))
