import json,sys;print(json.dumps(json.load(sys.stdin),indent=2))
#---
import json, sys; d = json.load(sys.stdin); print(len(d['items']))
#---
import sys, json; [print(k) for k in json.load(sys.stdin)]
#---
import json; print(json.dumps([1,2,3], separators=(',', ':')))
#---
import sys; print(sys.platform, sys.maxsize > 2**32)
#---
import sys; print('\n'.join(sorted(sys.stdin.read().split())))
#---
import sys; lines = sys.stdin.readlines(); print(len(lines))
#---
import json; data = json.loads('{"a": 1}'); print(data.get('a', 0))
#---
print(repr('x'), str(1), int('2'), float('3.5'), bool(0))
#---
print(list(reversed([1, 2])), list(enumerate('ab', start=1)))
#---
x = {'a': 1, **{'b': 2}}; print(x.items())
#---
print(' '.join(str(i) for i in range(3)))
#---
print('%s=%d' % ('a', 1))
#---
print('{}-{}'.format(1, 2))
#---
print("a" if 1 else "b", "c" * 3, [0] * 4)
#---
print(1 if x else 2 if y else 3)
#---
print(a.b.c.d)
#---
print(a().b().c)
#---
print(a[0][1][2])
#---
print(x[-1], x[:-1], x[::-1])
#---
print((a for a in b), [c for c in d], {e for e in f}, {g: h for g in i})
#---
print([y for x in a for y in x])
#---
print([(x, y) for x in a if x for y in b if y if z])
#---
print(lambda x: x, lambda *a, **k: 0)
#---
a = b = c = d = 1
#---
a, b = b, a
#---
a, (b, c) = 1, (2, 3)
#---
[a, [b, *c]] = x
#---
*a, = x
#---
a[b], c.d = 1, 2
#---
x = y = z
#---
x = (1, 2, 3)
#---
x = 1,
#---
x = [1, 2, 3,]
#---
x = {1: 2, 3: 4,}
#---
x = {1, 2,}
#---
f(a, b,)
#---
f(
    a,
    b=1,
)
#---
x = (
    1
    + 2
)
#---
x = """a
b\
c"""
#---
x = '''it's'''
#---
x = "say \"hi\""
#---
x = 'tab\there'
#---
x = r'C:\path\to' + r"\n"
#---
x = b'\x7f\x80\n'
#---
x = b"it's"
#---
x = b'both \' and "'
#---
x = 'both \' and "'
#---
x = '\x00\x1f\x7f\x80\xff\u0100\uffff'
#---
x = '\U00010000\U0010ffff'
#---
# refused: named escapes need the Unicode name table
x = '\N{LATIN SMALL LETTER A}'
#---
x = b'\N{x}'
#---
x = '\q\w\e'
#---
x = '\1\12\123\1234'
#---
x = '\777'
#---
x = f'{x!r}' f'{y!s:10}' 'tail'
#---
x = f'{x:{y}{z}}'
#---
x = f'{x:%Y-%m-%d}'
#---
x = f'{x:{{}}}'
#---
x = f'{"a" if x else "b"}'
#---
x = f'{x[0]}{x.y}{x()}'
#---
x = f'{ x }'
#---
x = f'{x!r:^{w}}'
#---
x = f'''multi
{x}
line'''
#---
x = rf'\d{x}\d'
#---
x = f'\x41{x}\u0042'
#---
x = f'{x}' u'y'
#---
x = u'a' f'{b}'
#---
x = f'{lambda: 1}'
#---
# refused: a format spec that starts with "=" after a name
x = f'{x:=10}'
#---
x = f'{(x:=10)}'
#---
x = f'{3.14:.2f}'
#---
x = f'{x=!r:20}'
#---
x = 1_000_000.000_001e1_0
#---
x = 0b_1 + 0o_7 + 0x_f
#---
x = 1e-7 + 1.0e+308 + 5e-324 + 2.2250738585072014e-308
#---
x = 123.456 + 0.000123 + 1234567890123456789.0
#---
x = 1.7976931348623157e308 + 9007199254740993.0
#---
x = 0.1 + 0.2 + 1/3
#---
x = 3.0j + 0.5j + 1e-3j + 10j + 1_0j
#---
x = 0e0 + 0.0e-5 + 00.0 + 0.
#---
x = 1if y else 2
#---
x = [0x1for x in y]
#---
x = 1 + -1 + +1 + ~1 + --1
#---
x = not a == b
#---
x = a < b < c
#---
x = a is not b is c
#---
x = a not in b not in c
#---
x = a | b ^ c & d << e >> f
#---
x = a ** b ** c
#---
x = -a ** b
#---
x = (-a) ** b
#---
x = a if b else c
#---
x = a or b and not c
#---
x = a and b and c or d or e
#---
x = (a and b) and c
#---
x = a and (b and c)
#---
x = a @ b
#---
x = a // b % c
#---
x = await a
#---
x = [await a for b in c]
#---
x = (yield a, b)
#---
x = yield a, b
#---
def g():
    yield
    yield from range(3)
    x = yield 1
#---
x += yield
#---
x: list[int] = []
#---
x: 'str'
#---
x: int = yield
#---
class A: pass
#---
class A(): pass
#---
class A(B): x: int = 1
#---
class A(*b, **k): pass
#---
@a.b.c
class A: pass
#---
@(lambda f: f)
def f(): pass
#---
@x[0]
def f(): pass
#---
def f(a, b, /): pass
#---
def f(a, /, *, b): pass
#---
def f(a=1, /, b=2, *c, d, e=3, **f): pass
#---
def f(*, a=1, b): pass
#---
def f(a: int = 1, *args: str, b: bool = True, **kw: dict) -> None:
    """doc"""
    return
#---
async def f(): await x
#---
async def f():
    async for a in b: pass
    async with c: pass
#---
def f():
    global x
    nonlocal y
#---
try:
    pass
except A as e:
    raise
except (B, C):
    raise X
except D as e:
    raise Y from e
#---
try:
    pass
except:
    pass
finally:
    pass
#---
try:
    pass
except A:
    pass
else:
    pass
#---
try:
    pass
except* A:
    pass
except* (B, C) as e:
    pass
else:
    pass
finally:
    pass
#---
with a as b, c as d: pass
#---
with a() as (b, c), d: pass
#---
with a as b.c: pass
#---
with a as b[0]: pass
#---
with (a, b) as c: pass
#---
with (yield): pass
#---
while x:
    break
else:
    pass
#---
for i in range(10):
    if i: continue
    else: break
#---
for x, y in z.items(): print(x, y)
#---
for i in 1,: pass
#---
for i in *a, b: pass
#---
if a: pass
elif b: pass
else: pass
#---
if a:
    if b:
        pass
    else:
        pass
#---
if a:
    pass
# comment between
else:
    pass
#---
del a
del a.b
del a[0]
del a[1:2]
del (a), [b]
#---
assert a, (b, c)
#---
raise X
#---
import a
import a.b.c
import a as b, c.d as e
#---
from a import b
from a import (b, c)
from a import (b as c, d,)
from a.b import c
from .a import b
from . import (a)
from .... import a
#---
from __future__ import annotations
#---
from __future__ import annotations, division
#---
pass
#---
x = 1; y = 2; z = 3
#---
x = 1;;
#---
if x: pass
#---
x = [
    1,  # one
    2,  # two
]
#---
x = {  # comment
    'a': 1,
}
#---
def f(
    a,  # first
    b,
):
    pass
#---
print(
    1
)
#---
x = 1 \
    + 2 \
    + 3
#---
if a and \
        b:
    pass
#---
x = ('a'
     'b'
     'c')
#---
print(*a, *b, **c, **d)
#---
print(a, *b, c, d=1, *e, **f)
#---
f(a=1)(b=2)
#---
f()()()
#---
x = a[b:c:d, e:f, ...]
#---
x = a[...]
#---
x = a[:, 0]
#---
x = a[b, c:d]
#---
x = a[*b]
#---
x = a[*b, c]
#---
x[1:2, 3] = y
#---
x = [*range(3)]
#---
x = {**a}
#---
x = {*a, *b}
#---
x = (*a, *b)
#---
x = [i for i in (yield)]
#---
x = (i for i in range(3) if i)
#---
f(i for i in range(3))
#---
f((i for i in range(3)), 1)
#---
x = [lambda: i for i in range(3)]
#---
x = (lambda: 1)()
#---
x = (a := 1, b := 2)
#---
print((y := f(x)))
#---
x = {'a': (b := 1)}
#---
if any((m := x) for x in y): pass
#---
x = a if (b := c) else d
#---
print(__debug__)
#---
print(NotImplemented, Ellipsis)
#---
x = ...
#---
x = None; x = True; x = False
#---
print(type(x) is int)
#---
x = 'a' 'b' \
    'c'
#---
x = '''a''' '''b'''
#---
x = 'a' b'b'
#---
x = '\x'
#---
x = b'\u1234'
#---
x = '\u1234'
#---
x = 0x
#---
x = 1__2
#---
x = 1.__class__
#---
x = 1 .real
#---
x = 1.0.real
#---
x = 1j.imag
#---
x = [1][0]
#---
x = 'ab'[0]
#---
x = f'{x}'[0]
#---
x = a.b[c](d).e
#---
x = a ** b ^ c & d | e
#---
x = a ^ b & c
#---
x = a & b ^ c
#---
x = a | b & c ^ d
#---
x = a << b + c
#---
x = a + b << c & d
#---
x = -a ^ b & ~c
#---
x = *a.b, c
#---
x = {*a.b}
#---
x = [*f(x).y[0], *a + b]
#---
for x in *a.b, c: pass
#---
print(*a.b, *a[0], *f(x).y)
#---
x = await a ** b
#---
x = await a + b * c
#---
x = await a.b(c)[d]
#---
x = [**a]
#---
x: dict[str, int] = {}
#---
x: a.b | None = None
#---
def f(a: list[int], b: dict[str, tuple[int, ...]] = {}) -> set[str]: pass
#---
x = a[*b]
#---
x = [*range(3), *a]
#---
x = u'a' f'{b}' 'c' f'{d}'
#---
x = f'{lambda: 1}'
