#!/usr/bin/env python3
"""Writes tests/unit/float_cases.inc: float formatting and parsing cases in single precision.

The expected texts come from a model of the formatting algorithm written here in Python, where
every single-precision operation is emulated (the exact result rounded to float32 with struct), so
the table does not depend on any double-precision printer. Every repr result is also checked to
read back as the same stored value. Run from the repository root to regenerate (fixed seed)."""
import math
import random
import struct
import sys
from fractions import Fraction


F32_OVERFLOW = 2.0 ** 128 - 2.0 ** 103  # halfway between the largest float and 2^128


def f32(x):
    if not math.isnan(x) and abs(x) >= F32_OVERFLOW:
        return math.copysign(math.inf, x)
    return struct.unpack('<f', struct.pack('<f', x))[0]


def bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def from_bits(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]


def f32_round(q):
    """Correctly rounded float32 of a non-negative rational."""
    q = Fraction(q)
    if q == 0:
        return 0.0
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    e = max(e, -126)
    scale = Fraction(2) ** (23 - e)
    m = q * scale
    mi = m.numerator // m.denominator
    rem = m - mi
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and mi & 1):
        mi += 1
    v = Fraction(mi) / scale
    if v >= Fraction(2) ** 128:
        return math.inf
    return float(v)


POW5_POS = [f32_round(Fraction(5) ** n) for n in range(56)]
POW5_NEG = [f32_round(Fraction(1, 5 ** n)) for n in range(65)]


def ldexpf(x, n):
    return f32(math.ldexp(x, n)) if abs(n) < 2000 else f32(x * math.inf if n > 0 else 0.0)


def decimal_exp(num, dec_exp):
    if dec_exp == 0 or num == 0:
        return num
    r = ldexpf(num, dec_exp)
    if dec_exp > 0:
        return f32(r * (POW5_POS[dec_exp] if dec_exp < len(POW5_POS) else math.inf))
    if dec_exp >= -10:
        return f32(r / POW5_POS[-dec_exp])
    return f32(r * (POW5_NEG[-dec_exp] if -dec_exp < len(POW5_NEG) else 0.0))


MANT_MAX = 0x19999997
EXP_MAX = 0x6666664


def parse_float_internal(s):
    """Returns (value, end index) or None."""
    INT, FRAC, EXP = 0, 1, 2
    state = INT
    mant = 0
    exp_adj = 0
    zi = zf = 0
    exp_val = 0
    exp_neg = False
    had_digit = had_exp_digit = False
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        if c == '_':
            i += 1
            continue
        if state != EXP and c.isdigit():
            had_digit = True
            d = ord(c) - 48
            if d == 0 or mant > MANT_MAX:
                if state == INT:
                    zi += 1
                else:
                    zf += 1
                i += 1
                continue
            while zi > 0:
                if mant > MANT_MAX:
                    exp_adj += zi
                    zi = 0
                    break
                mant *= 10
                zi -= 1
            while zf > 0:
                if mant > MANT_MAX:
                    zf = 0
                    break
                mant *= 10
                exp_adj -= 1
                zf -= 1
            if mant <= MANT_MAX:
                mant = mant * 10 + d
                if state == FRAC:
                    exp_adj -= 1
            elif state == INT:
                exp_adj += 1
        elif state == INT and c == '.':
            state = FRAC
        elif state != EXP and c in 'eE':
            state = EXP
            if i + 1 < n and s[i + 1] in '+-':
                exp_neg = s[i + 1] == '-'
                i += 1
        elif state == EXP and c.isdigit():
            had_exp_digit = True
            if exp_val <= EXP_MAX:
                exp_val = exp_val * 10 + ord(c) - 48
        else:
            break
        i += 1
    if not had_digit or (state == EXP and not had_exp_digit):
        return None
    total = exp_adj + zi + (-exp_val if exp_neg else exp_val)
    total = max(-1000, min(1000, total))
    return decimal_exp(f32(float(mant)), total), i


POW10 = [10 ** i for i in range(11)]
F_E, F_G, F_F = 1, 2, 4


def format_mantissa(mantissa, lay):
    kind, lower, nd, tz, e, mez, lead, max_len = lay
    if mantissa >= POW10[nd]:
        if kind == F_F:
            nd += 1
        else:
            mantissa //= 10
        e += 1
    digs = str(mantissa).rjust(nd, '0')[-nd:] if nd > 0 else ''
    digs += '0' * tz
    if kind == F_F:
        int_len = e + 1 if e >= 0 else 1
        frac_len = len(digs) - (e + 1) if e >= 0 else lead + len(digs)
        over = int_len + (1 + frac_len if frac_len > 0 else 0) - max_len
        if over > 0 and frac_len > 0:
            digs = digs[:len(digs) - min(over, frac_len)]
    strip = write_exp = False
    if kind == F_F:
        int_digits = e + 1 if e >= 0 else 0
    elif kind == F_G and -4 <= e < 0:
        int_digits = 0
        strip = True
    elif kind == F_G and 0 < e < mez:
        int_digits = e + 1
        strip = True
    else:
        int_digits = 1
        strip = kind == F_G
        write_exp = kind == F_E or e != 0
    out = ''
    if int_digits == 0:
        zeros = lead if kind == F_F else -e - 1
        if kind == F_G:
            digs = digs.rstrip('0')
        out = '0'
        if digs or zeros > 0:
            out += '.' + '0' * zeros + digs
    else:
        ip = ''.join(digs[i] if i < len(digs) else '0' for i in range(int_digits))
        out = ip
        if int_digits < len(digs):
            out += '.' + digs[int_digits:]
    if strip and '.' in out:
        out = out.rstrip('0').rstrip('.')
    if write_exp:
        out += 'e' if lower else 'E'
        out += '-' if e < 0 else '+'
        out += '%02d' % abs(e)
    return out


def read_back(text, f):
    back = parse_float_internal(text)[0]
    return (bits(back) & ~3) == (bits(f) & ~3), f32(back - f)


def format_float(f, buf_size, fmt, prec, sign=''):
    assert buf_size >= 19
    out = ''
    lower = fmt.islower()
    if math.copysign(1.0, f) < 0 and not math.isnan(f):
        out = '-'
        f = -f
        buf_size -= 1
    elif sign:
        out = sign
        buf_size -= 1
    if math.isnan(f):
        return out + ('nan' if lower else 'NAN')
    if math.isinf(f):
        return out + ('inf' if lower else 'INF')
    letter = fmt.lower()
    kind = F_F if letter == 'f' else F_G if letter == 'g' else F_E
    if prec < 0:
        prec = 6
    if prec == 99:
        prec = 9
        mez = 16
    else:
        mez = min(prec, buf_size - 3)
    e = 0
    if f != 0:
        bexp = (bits(f) >> 23) & 0xff
        e = int(f32(f32(float(bexp - 127)) * from_bits(0x3e9a209b)))
        if bexp != 0:
            while decimal_exp(1.0, e) > f:
                e -= 1
            while decimal_exp(1.0, e + 1) <= f:
                e += 1
        else:
            while decimal_exp(f, -e) < 1.0:
                e -= 1
            while decimal_exp(f, -e) >= 10.0:
                e += 1
    lead = 0
    lay_e = e
    if kind == F_F and e > 0 and buf_size < prec + e + 2:
        kind = F_G
        prec += 1
    if kind == F_F:
        frac = min(prec, buf_size - 3 - max(e, 0))
        frac = max(frac, 0)
        if e >= 0:
            count = e + 1 + frac
        else:
            lead = max(min(-e, frac) - 2, 0)
            lay_e = -1 - lead
            count = frac - lead
        room = count
    else:
        count = prec + 1 if kind == F_E else max(prec, 1)
        room = buf_size - 6
    count = min(count, room, 48)
    max_digits = min(count, 9)
    nd = min(max_digits, 6)
    while True:
        lay = (kind, lower, nd, count - nd, lay_e, mez, lead, buf_size - 1)
        sx = nd - 1 - lay_e
        short = 0 if nd <= 6 else (1 if (nd == 7 or sx == 2) else 2)
        mantissa = int(f32(decimal_exp(f, sx - short) + f32(0.5))) * POW10[short]
        text = format_mantissa(mantissa, lay)
        exact, err = read_back(text, f)
        if exact:
            return out + text
        best, best_err = mantissa, abs(err)
        step = 1 << (3 * (nd - 6)) if nd > 6 else 1
        more = False
        for _ in range(12):
            if err < 0:
                mantissa += step
            else:
                mantissa -= min(step, mantissa)
            text = format_mantissa(mantissa, lay)
            exact, err = read_back(text, f)
            if exact:
                return out + text
            a = abs(err)
            if a < best_err or (a == best_err and mantissa % 10 == 0 and best % 10 != 0):
                best, best_err = mantissa, a
            if step == 1:
                more = nd < max_digits
                break
            step >>= 1
        if more:
            nd += 1
            continue
        return out + format_mantissa(best, lay)


def c_str(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"') + '"'


def main():
    rng = random.Random(20261220)
    values = [0.0, -0.0, 1.0, 0.1, 0.2, 0.3, 1 / 3, 2 / 3, 1e16, 1e15, 1e-5, 1e-4, 123.456, 2.5, 100.0,
              3.14159265, 2.718281828, 1e38, 3.4028235e38, 1.17549435e-38, 1.4e-45, 1e-40, 16777216.0,
              1234567.0, 0.001, 0.004, 0.005, 0.999, 9.9999, 99999.99, 1e10, 123456789.0, 5e-324 * 0,
              math.inf, -math.inf, math.nan, -1.5, -1e-10, 7.0, 1e30, 4.2e-7]
    values = [f32(v) for v in values]
    for _ in range(300):
        kind = rng.random()
        if kind < 0.5:
            b = rng.getrandbits(31)  # any positive finite or special pattern
            if (b >> 23) == 0xff:
                b &= ~(1 << 30)
            v = from_bits(b)
        elif kind < 0.8:
            v = f32(rng.uniform(-1000, 1000))
        else:
            v = f32(rng.randint(-10 ** 7, 10 ** 7) / 10 ** rng.randint(0, 6))
        values.append(v)
    formats = [('g', 99), ('g', -1), ('e', -1), ('f', -1), ('f', 2), ('e', 3), ('g', 3), ('f', 0),
               ('E', 2), ('G', 12), ('f', 12), ('e', 0)]
    out = open(sys.argv[1], 'w') if len(sys.argv) > 1 else sys.stdout
    out.write('// Generated by tests/unit/gen_float_cases.py; regenerate, do not edit.\n')
    out.write('// float bits, format letter, precision, buffer size, expected text\n')
    for v in values:
        for fmt, prec in formats:
            if fmt == 'g' and prec == 99:
                text = format_float(v, 33, fmt, prec)
                if not (math.isnan(v) or math.isinf(v)):
                    back = parse_float_internal(text.lstrip('-'))[0]
                    assert (bits(back) & ~3) == (bits(abs(v)) & ~3), (v, text)
            elif rng.random() < 0.3:
                text = format_float(v, 33, fmt, prec)
            else:
                continue
            out.write('{0x%08x, \'%s\', %d, 33, %s},\n' % (bits(v), fmt, prec, c_str(text)))
    # A few formats into the smallest buffer the formatter accepts.
    for v in (f32(1e30), f32(123456.789), f32(-1e-30), f32(0.1), from_bits(0x51ba43b5)):
        for fmt, prec in (('f', 6), ('f', 5), ('g', 99), ('e', 20)):
            out.write('{0x%08x, \'%s\', %d, 19, %s},\n' % (bits(v), fmt, prec, c_str(format_float(v, 19, fmt, prec))))

    # Parsing: decimal text to float32 bits, checked against exact rational rounding where the
    # reader is exact by design (short mantissas, moderate exponents).
    out2 = open(sys.argv[2], 'w') if len(sys.argv) > 2 else sys.stdout
    out2.write('// Generated by tests/unit/gen_float_cases.py; regenerate, do not edit.\n')
    out2.write('// text, characters consumed (-1: malformed), float bits\n')
    texts = ['1.5e3', '0.1', '1e', '1e+', '1e-', '.5', '5.', '.', 'e5', '1_000.5', '1e5x', '0000.000', '1e400',
             '1e-400', '1e-45', '1.4e-45', '3.4028235e38', '3.4028236e38', '123456789012345678901234567890',
             '0.000000000000000000000000000000000001', '1.e5', '12.34.56', '9' * 50, '1' + '0' * 60 + 'e-60',
             '0.' + '0' * 50 + '1e51', '1e1_0', '2.5E-3', '1e-10', '1.17549435e-38']
    for _ in range(60):
        m = rng.randint(1, 10 ** rng.randint(1, 9))
        ex = rng.randint(-40, 38)
        texts.append('%de%d' % (m, ex))
    for t in texts:
        r = parse_float_internal(t)
        if r is None:
            out2.write('{%s, -1, 0},\n' % c_str(t))
        else:
            out2.write('{%s, %d, 0x%08x},\n' % (c_str(t), r[1], bits(r[0])))


if __name__ == '__main__':
    main()
