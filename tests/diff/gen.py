#!/usr/bin/env python3
"""Random but repeatable Python programs for the differential test (run.py beside it).

A program is built from a seed: a prelude with an output helper, then a handful of blocks, each
drawn from a table of program shapes (integer arithmetic in loops, calls with every argument kind,
closures, classes and their attribute caches, exceptions across calls, try/finally with jumps,
generators, containers, strings, globals). The shapes use only what this system and python3 print
alike: no dict is printed or iterated (its order is the slot order here), sets only through
sorted(), floats only small exact ones, exception types by identity rather than by message.

Usage: gen.py SEED [SEED ...]  prints the program(s) for the given seed(s) on stdout.
"""
import random
import sys

# Built-in exception types the programs catch; printed by a table lookup, since a class here
# exposes no __name__.
EXC_NAMES = ["ZeroDivisionError", "IndexError", "KeyError", "ValueError", "TypeError",
             "AttributeError", "NameError", "StopIteration", "RuntimeError", "OverflowError",
             "LookupError", "ArithmeticError", "Exception"]

PRELUDE = """\
_EXC = [%s]
def en(e):
    for k in _EXC:
        if type(e) is k:
            return repr(k)
    return 'user:' + str(len(e.args))
def P(*a):
    print(*a)
""" % ", ".join(EXC_NAMES)

BIG = [2**30 - 1, 2**30, -2**30, -2**30 - 1, 2**31, 2**31 - 1, -2**31, 2**32 + 5, 2**62, -2**63,
       10**20, -(10**18) - 7, 12345678901234567890123]
SMALL = [0, 1, 2, 3, 5, 7, -1, -2, -3, 10, 100, 255, 1000, -17]


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.n = 0
        self.funcs = []  # (name, n_positional) of int -> int helpers defined so far

    def name(self, base):
        self.n += 1
        return "%s%d" % (base, self.n)

    def lit(self, plain=False):
        r = self.r.random()
        if r < 0.7:
            return str(self.r.choice(SMALL))
        if r < 0.9 or plain:  # plain: no bools, which sort like the equal ints but print apart
            return str(self.r.choice(BIG))
        return "(%s)" % self.r.choice(["True", "False", "0x7f", "-0", "1_000"])

    # An int-valued expression over the given variables; every operation is defined for all ints
    # (divisors and shift counts are forced into range), so only the tested shapes raise.
    def expr(self, vs, depth=2):
        r = self.r.random()
        if depth <= 0 or r < 0.25:
            if vs and self.r.random() < 0.65:
                return self.r.choice(vs)
            return self.lit()
        a = self.expr(vs, depth - 1)
        b = self.expr(vs, depth - 1)
        k = self.r.randrange(20)
        if k < 3:
            return "(%s + %s)" % (a, b)
        if k < 5:
            return "(%s - %s)" % (a, b)
        if k < 7:
            return "(%s * %s)" % (a, b)
        if k == 7:
            return "(%s // (%s or 3))" % (a, b)
        if k == 8:
            return "(%s %% (%s or 7))" % (a, b)
        if k == 9:
            return "(%s %s %s)" % (a, self.r.choice(["&", "|", "^"]), b)
        if k == 10:
            return "(%s << (%s & 15))" % (a, b)
        if k == 11:
            return "(%s >> (%s & 31))" % (a, b)
        if k == 12:
            return "(-%s)" % a
        if k == 13:
            return "(~%s)" % a
        if k == 14:
            return "(%s if %s else %s)" % (a, self.cond(vs, depth - 1), b)
        if k == 15:
            return "(%s %s %s)" % (a, self.r.choice(["<", "<=", ">", ">=", "==", "!="]), b)
        if k == 16 and self.funcs:
            self.called = True
            f, n = self.r.choice(self.funcs)
            return "%s(%s)" % (f, ", ".join(self.expr(vs, depth - 1) for _ in range(n)))
        if k == 17:
            return "abs(%s)" % a
        if k == 18:
            return "min(%s, %s)" % (a, b)
        return "max(%s, %s)" % (a, b)

    def cond(self, vs, depth=1):
        a = self.expr(vs, depth)
        b = self.expr(vs, depth)
        k = self.r.randrange(8)
        ops = ["<", "<=", ">", ">=", "==", "!="]
        if k < 4:
            return "%s %s %s" % (a, self.r.choice(ops), b)
        if k == 4:
            return "%s %s %s %s %s" % (a, self.r.choice(ops[:4]), b, self.r.choice(ops[:4]),
                                       self.expr(vs, 0))
        if k == 5:
            return "not (%s %s %s)" % (a, self.r.choice(ops), b)
        if k == 6:
            return "(%s and %s)" % (a, b)
        return "(%s or %s)" % (a, b)

    def bound(self, e):
        k = self.r.randrange(4)
        if k == 0:
            return "(%s) & 0xffffffffffff" % e
        if k == 1:
            return "(%s) %% 1000003" % e
        if k == 2:
            return "(%s) %% 65521 - 30000" % e
        return "(%s) & 0x3fffffff" % e

    # Statements of a function body over int variables vs; loops are bounded by construction.
    def stmts(self, vs, ind, depth, in_loop=0):
        lines = []
        for _ in range(self.r.randint(1, 4)):
            lines += self.stmt(vs, ind, depth, in_loop)
        return lines

    def stmt(self, vs, ind, depth, in_loop):
        # in_loop: how many loops enclose the statement (at most two nest, to bound the work)
        p = "    " * ind
        v = self.r.choice([w for w in vs if not w.startswith("w")])  # while counters stay
        k = self.r.randrange(14 if depth > 0 else 5)
        if k in (6, 7) and in_loop >= 2:
            k = 5
        if k < 2:
            return ["%s%s = %s" % (p, v, self.bound(self.expr(vs)))]
        if k == 2:
            op = self.r.choice(["+=", "-=", "*=", "^=", "|=", "&=", "<<=", ">>="])
            rhs = self.expr(vs, 1)
            if op in ("<<=", ">>="):
                rhs = "(%s) & 7" % rhs
            return ["%s%s %s %s" % (p, v, op, rhs), "%s%s = %s" % (p, v, self.bound(v))]
        if k == 3:
            return ["%sck = (ck * 31 + %s) & 0xffffffff" % (p, v)]
        if k == 4:
            if in_loop:
                kw = self.r.choice(["break", "continue"])
                return ["%sif %s:" % (p, self.cond(vs)), "%s    %s" % (p, kw)]
            return ["%s%s += 1" % (p, v)]
        if k == 5:
            out = ["%sif %s:" % (p, self.cond(vs))] + self.stmts(vs, ind + 1, depth - 1, in_loop)
            if self.r.random() < 0.4:
                out += ["%selif %s:" % (p, self.cond(vs))] + self.stmts(vs, ind + 1, depth - 1,
                                                                         in_loop)
            if self.r.random() < 0.5:
                out += ["%selse:" % p] + self.stmts(vs, ind + 1, depth - 1, in_loop)
            return out
        if k == 6:
            i = self.name("i")
            start, stop = self.r.randint(-5, 5), self.r.randint(-5, 9)
            step = self.r.choice([1, 1, 2, 3, -1, -2])
            if step < 0:
                start, stop = stop, start
            rng = self.r.choice(["range(%d)" % abs(stop), "range(%d, %d)" % (start, stop),
                                 "range(%d, %d, %d)" % (start, stop, step),
                                 "range(%s & 7)" % self.expr(vs, 1)])
            out = ["%sfor %s in %s:" % (p, i, rng)]
            out += self.stmts(vs + [i], ind + 1, depth - 1, in_loop + 1)
            out += ["%s    ck = (ck + %s) & 0xffffffff" % (p, i)]
            if self.r.random() < 0.3:
                out += ["%selse:" % p, "%s    ck ^= 0x5a5a" % p]
            return out
        if k == 7:
            c = self.name("w")
            out = ["%s%s = 0" % (p, c), "%swhile %s < %d:" % (p, c, self.r.randint(0, 9)),
                   "%s    %s += 1" % (p, c)]
            out += self.stmts(vs + [c], ind + 1, depth - 1, in_loop + 1)
            if self.r.random() < 0.3:
                out += ["%selse:" % p, "%s    ck ^= 0x1234" % p]
            return out
        if k == 8:
            # a raise that may or may not happen, caught at this level
            out = ["%stry:" % p]
            out += ["%s    if %s:" % (p, self.cond(vs)),
                    "%s        raise ValueError(%s)" % (p, v)]
            out += self.stmts(vs, ind + 1, depth - 1, in_loop)
            out += ["%s    %s = %s // (%s & 3)" % (p, v, v, self.r.choice(vs))]
            out += ["%sexcept ValueError as e:" % p, "%s    ck = (ck + e.args[0]) & 0xffffffff" % p]
            out += ["%sexcept ZeroDivisionError:" % p, "%s    ck += 3" % p]
            if self.r.random() < 0.5:
                out += ["%selse:" % p, "%s    ck -= 1" % p]
            if self.r.random() < 0.5:
                out += ["%sfinally:" % p, "%s    ck ^= 0xff" % p]
            return out
        if k == 9:
            lst = self.name("l")
            out = ["%s%s = [%s]" % (p, lst, ", ".join(self.expr(vs, 1) for _ in range(3)))]
            out += ["%s%s.append(%s)" % (p, lst, v), "%s%s.sort()" % (p, lst)]
            out += ["%s%s = %s[%d] + len(%s) + sum(%s[1:])" %
                    (p, v, lst, self.r.randint(-3, 3), lst, lst)]
            return out
        if k == 10:
            d = self.name("d")
            return ["%s%s = {'a': %s, 'b': %s}" % (p, d, v, self.expr(vs, 1)),
                    "%s%s['c'] = %s['a'] + %s['b']" % (p, d, d, d),
                    "%s%s['a'] += 1" % (p, d),
                    "%s%s = %s['c'] - %s.get('z', 4) + %s['a']" % (p, v, d, d, d)]
        if k == 11 and self.funcs:
            self.called = True
            f, n = self.r.choice(self.funcs)
            return ["%s%s = %s" % (p, v, self.bound("%s(%s)" %
                    (f, ", ".join(self.expr(vs, 1) for _ in range(n)))))]
        if k == 12:
            c = self.name("c")
            return ["%s%s = [%s for %s in range(%d) if %s]" %
                    (p, c, self.expr(vs + ["q"], 1), "q", self.r.randint(0, 6),
                     self.cond(vs + ["q"], 0)),
                    "%s%s = %s" % (p, v, self.bound("sum(%s) + len(%s)" % (c, c)))]
        s = self.name("s")
        return ["%s%s = str(%s)" % (p, s, v),
                "%sck = (ck + len(%s) + %s.count('1') + ord(%s[-1])) & 0xffffffff" % (p, s, s, s)]

    # ---- block shapes -------------------------------------------------------------------
    def blk_intfunc(self):
        f = self.name("f")
        n = self.r.randint(1, 3)
        params = ["a%d" % i for i in range(n)]
        vs = params + ["x", "y"]
        body = ["def %s(%s):" % (f, ", ".join(params)), "    ck = 0", "    x = %s" % self.lit(),
                "    y = %s" % self.expr(params, 1)]
        self.called = False
        body += self.stmts(vs, 1, 3)
        body += ["    return (ck + x * 3 + y) & 0xffffffff"]
        calls = ["P(%r, %s(%s))" % (f, f, ", ".join(self.lit() for _ in range(n)))
                 for _ in range(self.r.randint(1, 3))]
        if not self.called:  # only functions that call none are called, so work stays bounded
            self.funcs.append((f, n))
        return body + calls

    def blk_module_loop(self):
        # The same kind of code at module level: globals instead of locals.
        vs = [self.name("g") for _ in range(2)]
        out = ["%s = %s" % (v, self.lit()) for v in vs] + ["ck = 0"]
        out += self.stmts(vs, 0, 2)
        out += ["P('mod', ck, %s)" % ", ".join(vs)]
        return out

    def blk_args(self):
        f = self.name("fa")
        d1, d2 = self.lit(), self.lit()
        out = ["def %s(a, b=%s, *rest, c=%s, **kw):" % (f, d1, d2),
               "    return (a, b, rest, c, sorted(kw.items()))"]
        calls = ["%s(1)" % f, "%s(1, 2)" % f, "%s(1, 2, 3, 4)" % f, "%s(a=5)" % f,
                 "%s(1, c=9)" % f, "%s(*[1, 2, 3], c=0, z=1)" % f, "%s(*(7,), **{'b': 2})" % f,
                 "%s(b=3, a=4, y=5)" % f, "%s(1, 2, *[], **{})" % f]
        for c in self.r.sample(calls, 4):
            out.append("P(%s)" % c)
        g = self.name("fk")
        out += ["def %s(x, *, y, z=3):" % g, "    return x * 100 + y * 10 + z"]
        out += ["P(%s(1, y=2), %s(z=1, y=2, x=3))" % (g, g)]
        bad = self.r.choice(["%s(1)" % g, "%s(1, 2)" % g, "%s(1, y=2, w=3)" % g,
                             "%s()" % f, "%s(1, a=2)" % f])
        out += ["try:", "    %s" % bad, "except TypeError as e:", "    P('TypeError')"]
        return out

    def blk_closure(self):
        f = self.name("mk")
        n0 = self.r.choice(SMALL)
        step = self.r.choice(SMALL + BIG[:3])
        out = ["def %s(n):" % f, "    t = [n]",
               "    def inc(d=%s):" % step, "        nonlocal n", "        n += d",
               "        t.append(n)", "        return n",
               "    def get():", "        return n * 2 + len(t)",
               "    return inc, get"]
        out += ["inc, get = %s(%s)" % (f, n0)]
        for _ in range(self.r.randint(1, 4)):
            out.append(self.r.choice(["inc()", "inc(%s)" % self.lit(), "P(get())",
                                      "P(inc(), get())"]))
        out += ["P(get())"]
        out += ["adders = [(lambda x, k=k: x + k) for k in range(%d)]" % self.r.randint(1, 5),
                "P([a(10) for a in adders])",
                "late = [lambda: k for k in range(3)]",
                "P([g() for g in late])"]
        return out

    def blk_recursion(self):
        f = self.name("rec")
        depth = self.r.randint(0, 15)
        out = ["def %s(n, acc):" % f, "    if n <= 0:", "        return acc",
               "    if n %% %d == 0:" % self.r.randint(2, 5),
               "        return %s(n - 1, acc * 3 + n)" % f,
               "    return %s(n - 1, acc + n) + 1" % f,
               "P(%s(%d, %s))" % (f, depth, self.lit())]
        g = self.name("fib")
        out += ["def %s(n):" % g, "    return n if n < 2 else %s(n - 1) + %s(n - 2)" % (g, g),
                "P([%s(i) for i in range(%d)])" % (g, self.r.randint(1, 14))]
        return out

    def blk_class(self):
        c = self.name("C")
        d = self.name("D")
        k0, k1 = self.lit(), self.lit()
        out = ["class %s:" % c, "    k = %s" % k0, "    tag = 'c'",
               "    def __init__(self, a, b=%s):" % k1, "        self.a = a", "        self.b = b",
               "    def m(self, x):", "        return self.a * x + self.b + self.k",
               "    def both(self):", "        return self.m(1) + self.m(2)",
               "    @property", "    def p(self):", "        return self.a - self.b",
               "    @p.setter", "    def p(self, v):", "        self.a = v + self.b",
               "    def __repr__(self):", "        return '%s(%%r, %%r)' %% (self.a, self.b)" % c]
        out += ["class %s(%s):" % (d, c), "    tag = 'd'",
                "    def __init__(self, a):", "        super().__init__(a, a + 1)",
                "        self.e = a * 2",
                "    def m(self, x):", "        return super().m(x) * 2 + self.e"]
        out += ["objs = [%s(%s), %s(%s, %s), %s(%s)]" % (c, self.lit(), c, self.lit(), self.lit(),
                                                         d, self.lit())]
        ops = [
            "P([o.m(3) for o in objs])",
            "P([o.both() for o in objs], [o.p for o in objs])",
            "P([o.k for o in objs], [o.tag for o in objs])",
            "objs[0].k = 99",  # instance attribute shadows the class attribute
            "%s.k = %s" % (c, self.lit()),  # class attribute changed after use
            "objs[1].a = %s" % self.lit(),
            "objs[2].p = %s" % self.lit(),
            "%s.m = lambda self, x: x * 1000" % d,  # method replaced on the class
            "objs.append(%s(%s))" % (d, self.lit()),
            "P(objs)",
            "P(isinstance(objs[-1], %s), type(objs[-1]) is %s, hasattr(objs[0], 'e'))" % (c, c),
            "P(getattr(objs[0], 'zz', 'none'))",
            "setattr(objs[0], 'zz', 5)",
        ]
        for _ in range(self.r.randint(3, 8)):
            out.append(self.r.choice(ops))
            out.append("P([o.m(2) for o in objs], [o.k for o in objs])")
        out += ["t = 0", "for o in objs:", "    for j in range(%d):" % self.r.randint(1, 5),
                "        t = (t + o.m(j) + o.a + o.k) & 0xffffffff", "P(t)"]
        out += ["try:", "    objs[0].nosuch", "except AttributeError:", "    P('no attr')"]
        return out

    def blk_special(self):
        c = self.name("V")
        out = ["class %s:" % c, "    def __init__(self, v):", "        self.v = v",
               "    def __add__(self, o):",
               "        return %s(self.v + (o.v if isinstance(o, %s) else o))" % (c, c),
               "    def __eq__(self, o):", "        return isinstance(o, %s) and self.v == o.v" % c,
               "    def __lt__(self, o):", "        return self.v < o.v",
               "    def __len__(self):", "        return abs(self.v) % 10",
               "    def __getitem__(self, i):", "        return self.v * 10 + len(str(i))",
               "    def __iter__(self):", "        return iter(range(abs(self.v) % 5))",
               "    def __bool__(self):", "        return self.v != 0",
               "    def __hash__(self):",
               "        return hash(self.v)"]
        vals = [self.lit(plain=True) for _ in range(4)]
        out += ["vs = [%s]" % ", ".join("%s(%s)" % (c, v) for v in vals)]
        out += ["P([w.v for w in sorted(vs)], [len(w) for w in vs], [bool(w) for w in vs])",
                "P([(w + 1).v for w in vs], (vs[0] + vs[1]).v, vs[0] == vs[0], vs[0] == 3)",
                "P([w['key'] for w in vs], [w[3] for w in vs], [list(w) for w in vs])",
                "P(%s(1) in vs, len(set(vs)) <= 4)" % c,
                "acc = vs[0]", "for w in vs[1:]:", "    acc += w", "P(acc.v)"]
        return out

    def blk_exceptions(self):
        e = self.name("Err")
        f = self.name("thrower")
        g = self.name("mid")
        kinds = ["raise %s(n, 'x')" % e, "[1, 2][n]", "{'a': 1}['q%d' % n]", "1 // (n - n)",
                 "int('zz')", "None + n", "raise ValueError(n)", "undefined_name_%d" % self.n,
                 "(1).nosuch", "next(iter([]))", "raise RuntimeError"]
        picks = self.r.sample(kinds, 4)
        out = ["class %s(Exception):" % e, "    pass",
               "def %s(n):" % f]
        for i, kd in enumerate(picks):
            out += ["    if n == %d:" % i, "        %s" % kd]
        out += ["    return n",
                "def %s(n, depth):" % g, "    if depth > 0:",
                "        return %s(n, depth - 1) + 1" % g,
                "    try:", "        return %s(n)" % f, "    finally:",
                "        log.append(n)",
                "log = []"]
        out += ["for n in range(%d):" % (len(picks) + 1),
                "    try:", "        P('ok', %s(n, %d))" % (g, self.r.randint(0, 6)),
                "    except %s as x:" % e, "        P('user', x.args, type(x) is %s)" % e,
                "    except KeyError as x:", "        P('key', x.args)",
                "    except IndexError as x:", "        P('index', en(x))",
                "    except Exception as x:", "        P('other', en(x))",
                "P(log)"]
        # re-raise through several frames and a bare raise
        out += ["def %s_re(n):" % f, "    try:", "        %s(n)" % f, "    except Exception:",
                "        log.append('re')", "        raise",
                "try:", "    %s_re(%d)" % (f, self.r.randrange(len(picks))),
                "except BaseException as x:", "    P('reraised', en(x), log[-1])"]
        return out

    def blk_finally(self):
        f = self.name("fin")
        r = self.r
        out = ["def %s(n):" % f, "    out = []", "    for i in range(n):", "        try:",
               "            if i == %d:" % r.randint(0, 4), "                continue",
               "            if i == %d:" % r.randint(0, 6), "                break",
               "            if i == %d:" % r.randint(0, 6), "                return ('ret', i, out)",
               "            out.append(i)", "        finally:", "            out.append(-i)"]
        if r.random() < 0.3:
            out += ["            if i == %d:" % r.randint(0, 6), "                return 'fin'"]
        out += ["    else:", "        out.append('else')", "    return out"]
        out += ["P([%s(n) for n in range(%d)])" % (f, r.randint(1, 8))]
        g = self.name("nest")
        out += ["def %s(k):" % g, "    try:", "        try:",
                "            if k == 1:", "                raise KeyError(k)",
                "            if k == 2:", "                return 'inner'",
                "        finally:", "            if k == 3:", "                return 'override'",
                "    except KeyError as e:", "        return ('caught', e.args)",
                "    finally:", "        pass", "    return 'end'",
                "P([%s(k) for k in range(5)])" % g]
        w = self.name("wh")
        out += ["def %s():" % w, "    i = 0", "    r = []", "    while True:", "        i += 1",
                "        try:", "            if i %% %d == 0:" % r.randint(2, 4),
                "                continue", "            if i > %d:" % r.randint(3, 9),
                "                break", "            r.append(i)", "        finally:",
                "            r.append('f')", "    return r", "P(%s())" % w]
        return out

    def blk_generators(self):
        g = self.name("gen")
        h = self.name("outer")
        out = ["def %s(n):" % g, "    try:", "        for i in range(n):",
               "            x = yield i * %s" % self.lit(),
               "            if x is not None:", "                yield ('got', x)",
               "    finally:", "        trace.append('fin%d' % n)", "    return n * 7",
               "def %s(n):" % h, "    r = yield from %s(n)" % g, "    yield ('ret', r)",
               "    yield from [1, 2]", "    yield from (c for c in 'ab')",
               "trace = []",
               "P(list(%s(%d)))" % (h, self.r.randint(0, 5)),
               "it = %s(%d)" % (g, self.r.randint(2, 5)),
               "P(next(it), it.send(%s), next(it))" % self.lit(),
               "it.close()", "P(trace)",
               "P(sum(x * x for x in range(%d)), list(zip(%s(3), 'xyz')))" %
               (self.r.randint(0, 30), g),
               "it = %s(1)" % g, "P(next(it))",
               "try:", "    next(it)", "    next(it)", "except StopIteration as e:",
               "    P('stop', e.args)",
               "P(trace)"]
        c = self.name("cnt")
        out += ["def %s(a, b):" % c, "    while a < b:", "        yield a", "        a += %d" %
                self.r.randint(1, 3), "P(list(%s(%d, %d)), max(%s(0, 5)))" %
                (c, self.r.randint(-3, 3), self.r.randint(0, 12), c)]
        return out

    def blk_containers(self):
        r = self.r
        xs = [self.lit(plain=True) for _ in range(r.randint(0, 7))]
        out = ["xs = [%s]" % ", ".join(xs), "t = tuple(xs)",
               "P(xs[%d:%d], xs[::%d], xs[::-1], t[%d:], len(t))" %
               (r.randint(-4, 4), r.randint(-4, 8), r.choice([1, 2, 3, -1, -2]),
                r.randint(-3, 3)),
               "ys = xs[:]", "ys[1:3] = [%s]" % self.lit(plain=True), "ys += [0]",
               "ys.insert(%d, 9)" % r.randint(-3, 3), "P(ys, ys.count(0), sorted(ys))",
               "if ys:", "    P(ys.pop(), ys.pop(0), ys)",
               "zs = sorted(xs, key=lambda v: (v %% %d, -v), reverse=%s)" %
               (r.randint(2, 5), r.choice(["True", "False"])), "P(zs)",
               "d = {}", "for i, v in enumerate(xs):", "    d[v % 5] = d.get(v % 5, 0) + i",
               "P(sorted(d.items()), len(d), 3 in d, sorted(d))",
               "d2 = {k: k * k for k in range(%d)}" % r.randint(0, 6),
               "d2.update(d)", "P(sorted(d2.items()), d2.pop(0, 'none'), sorted(d2.keys()))",
               "s = {v % 7 for v in xs}", "P(sorted(s), sorted(s | {1, 2}), sorted(s & {0, 1, 2, 3}))",
               "P([a * b for a in range(3) for b in xs if b > a])",
               "P(list(map(abs, xs)), [v for v in reversed(xs)], any(v > 5 for v in xs))",
               "nested = [[i, [j for j in range(i)]] for i in range(%d)]" % r.randint(0, 4),
               "P(nested, nested == [list(n) for n in nested])",
               "a, *b, c = [1, 2, 3, %s]" % self.lit(), "P(a, b, c)",
               "(p, q), r2 = (%s, %s), 3" % (self.lit(), self.lit()), "P(p, q, r2)",
               "P((1, 2) < (1, 3), [1, 2] == [1, 2], (1, [2]) != (1, [3]), 'ab' < 'b')",
               "P(xs * 2 == xs + xs, min(xs + [99]), max(xs + [-99]), sum(xs))"]
        try_ix = r.randint(-9, 9)
        out += ["try:", "    P(xs[%d])" % try_ix, "except IndexError:", "    P('IndexError')"]
        out += ["try:", "    P(d['missing'])", "except KeyError as e:", "    P('KeyError', e.args)"]
        return out

    def blk_strings(self):
        r = self.r
        words = ["ab", "Hello", "", "x y", "a,b,,c", "  pad ", "zz9", "caf", "MiXed"]
        s = r.choice(words)
        t = r.choice(words)
        out = ["s = %r" % s, "t = %r" % t,
               "P(s + t, s * 2, len(s), s[1:], s[-2:], s == t, s < t, s in t)",
               "P(s.upper(), s.lower(), s.strip(), s.split(), s.split(','), s.replace('a', 'A'))",
               "P(s.find('a'), s.startswith('a'), s.endswith(t), s.count(''), '-'.join([s, t]))",
               "P(repr(s), str(%s), repr(%s), int('%d'), '%%d-%%s' %% (%s, s))" %
               (self.lit(), self.lit(), r.randint(-99, 999), self.lit()),
               "P('{}|{:>5}|{:<3}|'.format(s, t, 7), f'{s!r}:{len(t)}')",
               "b = bytes([%s])" % ", ".join(str(r.randint(0, 255)) for _ in range(r.randint(0, 5))),
               "P(b, len(b), list(b), b + b'\\x00', b[1:], b == bytes(list(b)))",
               "acc = ''", "for ch in s + t:", "    if ch.isalpha():", "        acc += ch",
               "    elif ch == ' ':", "        continue", "    else:", "        acc = ch + acc",
               "P(acc, [ord(c) for c in acc], ''.join(chr(ord(c) + 1) for c in acc))",
               "P(str(%s) + 'x', hex(%s), bin(%s))" % (self.lit(), r.choice(SMALL + BIG),
                                                      r.choice(SMALL))]
        return out

    def blk_globals(self):
        g = self.name("G")
        f = self.name("useg")
        h = self.name("setg")
        out = ["%s = %s" % (g, self.lit()),
               "def %s(n):" % f, "    t = 0", "    for i in range(n):",
               "        t = t + %s + len([i])" % g, "    return t",
               "def %s(v):" % h, "    global %s" % g, "    %s = v" % g,
               "P(%s(3))" % f, "%s(%s)" % (h, self.lit()), "P(%s(3))" % f,
               "%s = %s" % (g, self.lit()), "P(%s(2))" % f]
        # a global that shadows a built-in, then goes away again
        out += ["def %s_len(x):" % f, "    return len(x)",
                "P(%s_len('abc'))" % f, "len = lambda x: 42", "P(%s_len('abc'))" % f,
                "del len", "P(%s_len('abc'))" % f]
        out += ["try:", "    %s_missing" % g, "except NameError:", "    P('NameError')"]
        return out

    def blk_bigint(self):
        r = self.r
        a, b = r.choice(BIG), r.choice(BIG + SMALL)
        out = ["a = %d" % a, "b = %d" % b, "x = a",
               "for i in range(%d):" % r.randint(1, 12),
               "    x = x * %d + b" % r.choice([3, -7, 1 << 20, 10**9 + 7]),
               "    if abs(x) > 10**90:",
               "        x = x // 12345678987654321",
               "P(x, -x, x // (b or 1), x % (b or 1), divmod(x, 97), x >> 5, x << 3, x & 0xffff)",
               "P(a * b, a - b, a + b, a == b, a < b, abs(-a), a ** %d, hash(7))" %
               r.randint(0, 4),
               "P(str(x)[:20], len(str(x)), int(str(x)) == x, -(x ^ b) | 1)"]
        return out

    def blk_polymorph(self):
        # One code site sees objects of several kinds in turn: attribute loads on classes with
        # different layouts, a name subscript on a dict, an instance and a list, a method call
        # on a built-in and on an instance, so a cached or hinted path meets what it did not see.
        r = self.r
        a, b = self.name("A"), self.name("B")
        out = ["class %s:" % a, "    k = %s" % self.lit(), "    def __init__(self):",
               "        self.x = %s" % self.lit(), "        self.y = %s" % self.lit(),
               "    def append(self, v):", "        self.x += v", "        return None",
               "    def get(self, key, d=None):", "        return ('A.get', key, d)",
               "    def __getitem__(self, key):", "        return ('A[]', key)",
               "class %s:" % b, "    x = %s" % self.lit(), "    def __init__(self):",
               "        self.z = 1", "        self.k = %s" % self.lit(),
               "        self.y = %s" % self.lit(),
               "    def upper(self):", "        return 'B.upper'",
               "def %s_site(o):" % a, "    try:", "        return (o.x, o.y, o.k)",
               "    except AttributeError:", "        return 'AttributeError'",
               "def %s_sub(o):" % a, "    try:", "        return o['x']",
               "    except (KeyError, TypeError) as e:", "        return en(e)",
               "def %s_meth(o, v):" % a, "    try:", "        o.append(v)", "        return o.get('x', 0)",
               "    except AttributeError:", "        return 'AttributeError'",
               "def %s_up(o):" % a, "    try:", "        return o.upper()",
               "    except AttributeError:", "        return 'AttributeError'"]
        pool = ["%s()" % a, "%s()" % b, "{'x': %s}" % self.lit(), "{'y': 1}", "[1, 2]", "'str'",
                "(1, 2)", "%s" % self.lit()]
        out += ["objs = [%s]" % ", ".join(r.choice(pool) for _ in range(r.randint(3, 8)))]
        for _ in range(r.randint(2, 5)):
            out += ["P([%s_site(o) for o in objs])" % a, "P([%s_sub(o) for o in objs])" % a,
                    "P([%s_up(o) for o in objs])" % a]
            out += ["P([%s_meth(o, %s) for o in objs if not isinstance(o, (int, bool, str, tuple))])"
                    % (a, self.lit())]
            mut = r.choice([
                "%s.k = %s" % (a, self.lit()), "%s.x = %s" % (b, self.lit()),
                "objs.reverse()", "objs.append(%s)" % r.choice(pool),
                "objs[0].k = 3", "%s.y = 'cls'" % b,
                "for o in objs:\n        if type(o) is %s:\n            del o.k" % b,
                "for o in objs:\n        if type(o) is %s:\n            del o.x" % a,
                "%s.get = lambda self, key, d=None: 'patched'" % a,
                "del %s.x" % b,
                "%s.upper = lambda self: 'A.upper'" % a])
            out += ["try:", "    " + mut, "except AttributeError:", "    P('AttributeError')"]
        return out

    def blk_boundary(self):
        # Counted loops and compare-and-jump around the ends of the small ints.
        r = self.r
        # range() takes machine words only, so its ends stay inside them; the plain arithmetic
        # below goes on to the multi-word ints.
        edge = r.choice([2**30, -2**30, 2**31 - 8, -2**31 + 8, 0])
        far = r.choice([edge, 2**31, -2**31, 2**32, 2**62, -2**63])
        lo = edge - r.randint(0, 4)
        hi = edge + r.randint(0, 4)
        step = r.choice([1, 1, 2, 3])
        f = self.name("edge")
        out = ["def %s(lo, hi):" % f, "    t = []", "    for i in range(lo, hi, %d):" % step,
               "        t.append(i - lo)", "        if i == %d:" % (edge + 1), "            t.append('hit')",
               "    j = lo", "    while j < hi:", "        j += 1", "        if j >= %d:" % edge,
               "            t.append(j - %d)" % edge, "    k = hi", "    while k > lo:",
               "        k -= %d" % step, "    n = 0", "    for i in range(hi, lo, -%d):" % step,
               "        n += 1", "    return t, j, k, n, i if hi > lo else None",
               "P(%s(%d, %d))" % (f, lo, hi),
               "x = %d" % (far - 2), "y = x", "for _ in range(4):", "    x += 1", "    y = y - 1 + 2",
               "    P(x, y, x < %d, x <= %d, x == %d, x != y, -x, x * 2, x // 2, x & 1)" %
               (far, far, far),
               "P(sum(range(%d, %d)), len(range(%d, %d, %d)), list(range(%d, %d, %d))[:3])" %
               (lo, hi, lo, hi, step, hi, lo, -step)]
        return out

    def blk_manylocals(self):
        # More locals and arguments than the short opcode forms reach.
        n = self.r.randint(12, 24)
        names = ["v%d" % i for i in range(n)]
        f = self.name("wide")
        out = ["def %s(%s):" % (f, ", ".join("%s=%d" % (v, i) for i, v in enumerate(names[:8])))]
        for i, v in enumerate(names[8:]):
            out.append("    %s = %s + %d" % (v, names[i], i))
        out += ["    ck = 0", "    for r in range(%d):" % self.r.randint(1, 6)]
        for _ in range(self.r.randint(3, 8)):
            a, b, c = (self.r.choice(names) for _ in range(3))
            out.append("        %s = (%s + %s * 3 - r) & 0xffffff" % (a, b, c))
            out.append("        ck = (ck ^ %s) + 1" % c)
        out += ["    return ck, %s" % ", ".join(names[-4:])]
        out += ["P(%s())" % f, "P(%s(%s))" % (f, ", ".join(self.lit() for _ in range(5))),
                "P(%s(v7=%s, v0=%s))" % (f, self.lit(), self.lit())]
        return out

    def blk_gen_errors(self):
        g = self.name("gerr")
        out = ["def %s(n):" % g, "    for i in range(n):", "        try:",
               "            yield 10 // (i - %d)" % self.r.randint(0, 3),
               "        except ValueError as e:", "            yield ('thrown', e.args)",
               "    yield 'end'",
               "def %s_drive(n):" % g, "    r = []", "    try:", "        for v in %s(n):" % g,
               "            r.append(v)", "    except ZeroDivisionError:", "        r.append('zde')",
               "    return r",
               "P([%s_drive(n) for n in range(5)])" % g,
               "it = %s(%d)" % (g, self.r.randint(2, 6)), "r = []",
               "try:", "    r.append(next(it))", "    r.append(it.throw(ValueError(%s)))" % self.lit(), "    r.append(next(it))",
               "except Exception as e:", "    r.append(en(e))", "P(r)",
               "P([x for x in (y * 2 for y in range(%d)) if x %% 3])" % self.r.randint(0, 9)]
        return out

    def blk_callsite(self):
        # One call site in a loop calls functions, lambdas, bound methods, classes, built-ins and
        # generator functions in turn, some with the wrong number of arguments, some raising.
        r = self.r
        f = self.name("cs")
        out = ["def %s_a(x, y=%s):" % (f, self.lit()), "    return x * 2 + y",
               "def %s_b(x, *rest):" % f, "    if x == %s:" % self.lit(),
               "        raise KeyError(x)", "    return (x, len(rest))",
               "def %s_c(x, acc=[]):" % f, "    acc.append(x)", "    return len(acc)",
               "def %s_g(x):" % f, "    yield x", "    yield x + 1",
               "def %s_r(x):" % f, "    return x if x <= 0 or x > 40 else %s_r(x - 3) + 1" % f,
               "class %s_K:" % f, "    def __init__(self, x, y=0):", "        self.s = x + y",
               "    def m(self, x, y=1):", "        return self.s * x - y",
               "    def __repr__(self):", "        return 'K%d' % self.s",
               "kk = %s_K(%s)" % (f, self.lit())]
        callees = ["%s_a" % f, "%s_b" % f, "%s_c" % f, "%s_g" % f, "%s_r" % f, "%s_K" % f,
                   "kk.m", "abs", "str", "(lambda x, y=2: x - y)", "len", "%s_K(1).m" % f]
        picks = [r.choice(callees) for _ in range(r.randint(3, 7))]
        out += ["fs = [%s]" % ", ".join(picks)]
        argsets = ["(%s,)" % self.lit(), "(%s, %s)" % (self.lit(), self.lit()), "()",
                   "(%s, %s, %s)" % (self.lit(), self.lit(), self.lit())]
        out += ["res = []", "for a in [%s]:" % ", ".join(r.choice(argsets) for _ in range(3)),
                "    for fn in fs:", "        try:", "            v = fn(*a)",
                "            if type(v) not in (int, str, tuple, bool):",
                "                v = list(v) if hasattr(v, '__next__') else repr(v)",
                "            res.append(v)",
                "        except (TypeError, KeyError, AttributeError) as e:",
                "            res.append(en(e))", "P(res)"]
        out += ["t = 0", "for i in range(%d):" % r.randint(1, 20), "    fn = fs[i %% %d]" % len(picks),
                "    try:", "        v = fn(i)", "        if type(v) not in (int, str, tuple, bool):",
                "            v = list(v) if hasattr(v, '__next__') else repr(v)",
                "        t += len(str(v))", "    except (TypeError, KeyError):",
                "        t -= 1", "P(t)",
                "try:", "    P(%s_c(0), %s_c(1), %s_a(y=1, x=2), %s_b(*range(4)))" % (f, f, f, f),
                "except KeyError as e:", "    P('KeyError', e.args)"]
        return out

    def blk_newobj(self):
        # Instance creation in its forms: no __init__, inherited __init__, defaults and keywords,
        # an __init__ that raises, an __init__ replaced after instances exist.
        r = self.r
        a, b, c = self.name("N"), self.name("M"), self.name("Q")
        out = ["class %s:" % a, "    pass",
               "class %s:" % b, "    def __init__(self, x, y=%s, *, z=%s):" % (self.lit(), self.lit()),
               "        if x == %s:" % self.lit(), "            raise ValueError(x)",
               "        self.v = (x, y, z)",
               "class %s(%s):" % (c, b), "    w = 5",
               "made = []", "for i in range(%d):" % r.randint(1, 8), "    try:",
               r.choice(["        o = %s(i - 2, i)" % c, "        o = %s(i %% 3 - 1)" % b]),
               "        made.append(o.v)", "    except ValueError as e:",
               "        made.append(('VE', e.args))", "P(made)",
               "n = %s()" % a, "n.q = 1", "P(n.q, type(n) is %s, isinstance(n, object))" % a,
               "try:", "    %s(1, 2, q=3)" % b, "except TypeError:", "    P('TypeError')",
               "try:", "    P(%s(1, z=2).v, %s(y=3, x=4).v, %s(1).w)" % (b, c, c),
               "except ValueError as e:", "    P('VE', e.args)",
               "def init2(self, *a):", "    self.v = ('init2', len(a))"]
        patched = r.choice([b, c])
        out += ["%s.__init__ = init2" % patched,
                "P(%s(1, 2, 3).v, %s(7).v)" % (patched, c), "try:",
                "    objs = [%s(i) for i in range(%d)]" % (r.choice([b, c]), r.randint(0, 5)),
                "    P([o.v for o in objs])", "except ValueError as e:", "    P('VE', e.args)"]
        return out

    def blk_misc(self):
        # Augmented stores into attributes and subscripts, static and class methods, chained
        # comparisons whose operands are calls (each runs once), membership and identity.
        r = self.r
        c = self.name("S")
        out = ["class %s:" % c, "    n = 0", "    def __init__(self):", "        self.a = %s" % self.lit(),
               "        self.l = [%s, %s]" % (self.lit(), self.lit()),
               "    @staticmethod", "    def st(x):", "        return x * 3",
               "    @classmethod", "    def cm(cls, x):", "        cls.n += x", "        return cls.n",
               "o = %s()" % c, "d = {'k': %s, 1: 2}" % self.lit(), "l = [%s, %s, %s]" %
               (self.lit(), self.lit(), self.lit())]
        for _ in range(r.randint(3, 8)):
            op = r.choice(["+=", "-=", "*=", "|=", "^=", "//=", "%="])
            rhs = r.choice(["1", "3", "-7", "2**40", "o.a or 1", "len(l)"])
            tgt = r.choice(["o.a", "o.l[0]", "o.l[-1]", "d['k']", "d[1]", "l[%d]" % r.randint(-3, 2),
                            "%s.n" % c])
            if op in ("//=", "%="):
                rhs = "(%s or 1)" % rhs
            out.append("%s %s %s" % (tgt, op, rhs))
            out.append("%s = %s" % (tgt, self.bound(tgt)))
        out += ["P(o.a, o.l, sorted(d.items(), key=str), l, %s.n)" % c,
                "P(o.st(2), %s.st(3), o.cm(1), %s.cm(2), o.n, %s.n)" % (c, c, c),
                "calls = []", "def cv(v):", "    calls.append(v)", "    return v",
                "P(cv(%s) < cv(%s) <= cv(%s), calls)" % (self.lit(), self.lit(), self.lit()),
                "P(cv(%s) == cv(%s) != cv(%s) > cv(%s), calls)" % (self.lit(), self.lit(),
                                                                  self.lit(), self.lit()),
                "P('k' in d, 'z' not in d, 2 in l, %s in l, 'a' in 'cat', (1, 2) in [(1, 2)])" %
                self.lit(),
                "P(o is o, o is not None, None is None, l is l[:], [] == [], type(o) is %s)" % c,
                "x = %s" % self.lit(), "P(0 < x < 10, -5 <= x, x > 2**31 > -1, 1 < 2 < x)"]
        return out

    SHAPES = ["blk_intfunc", "blk_intfunc", "blk_intfunc", "blk_module_loop", "blk_args",
              "blk_closure", "blk_recursion", "blk_class", "blk_special", "blk_exceptions",
              "blk_finally", "blk_generators", "blk_containers", "blk_strings", "blk_globals",
              "blk_bigint", "blk_polymorph", "blk_polymorph", "blk_boundary", "blk_manylocals",
              "blk_gen_errors", "blk_callsite", "blk_callsite", "blk_newobj",
              "blk_misc"]

    def program(self):
        lines = [PRELUDE]
        for _ in range(self.r.randint(3, 7)):
            shape = self.r.choice(self.SHAPES)
            lines.append("# " + shape[4:])
            lines += getattr(self, shape)()
        return "\n".join(lines) + "\n"


def program(seed):
    return Gen(seed).program()


if __name__ == "__main__":
    for a in sys.argv[1:]:
        sys.stdout.write(program(int(a)))
