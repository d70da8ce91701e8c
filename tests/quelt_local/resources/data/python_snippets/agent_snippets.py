print(1)
#---
print("hello")
#---
import json; print(json.dumps({"a": 1}))
#---
import sys; print(sys.version)
#---
import sys; print(sys.version_info.major)
#---
import sys; sys.stdout.write(sys.stdin.read().upper())
#---
import math; print(math.sqrt(2), math.pi)
#---
import json, sys; data = json.load(sys.stdin); print(data["name"])
#---
import json,sys;d=json.load(open('package.json'));print(d['version'])
#---
print(open('README.md').read())
#---
with open('a.txt') as f, open('b.txt') as g:
    print(f.read(), g.readline())
#---
import csv
for row in csv.reader(open('data.csv')):
    print(row)
#---
from collections import Counter
c = Counter(open('words.txt').read().split())
print(c.most_common(3))
#---
import numpy; print(numpy.__version__)
#---
import numpy as np; print(np.__version__.split('.'))
#---
import os; os.remove('x')
#---
import subprocess; subprocess.run(['ls'])
#---
import sys; sys.path.insert(0, 'src'); from app.cli import main; main('--dry-run')
#---
import app; r = app.load('x'); app.show(r, -1, limit=3)
#---
import app.sub
#---
from app import *
#---
from . import x
#---
from .. import y
#---
from ...pkg.mod import z as w
#---
x = [1, 2, 3]; x.sort(); print(x)
#---
print(sum(range(10)))
#---
print(len(sys.argv))
#---
d = {}; d.setdefault('a', []).append(1); print(d)
#---
for i in range(3):
    print(i)
else:
    pass
#---
while True:
    pass
#---
i = 0
while i < 10:
    i += 1
    if i == 5:
        break
    elif i == 3:
        continue
    else:
        pass
#---
print(getattr(x, 'y'))
#---
eval('1+1')
#---
exec('print(1)')
#---
print(type(1))
#---
print(__import__('os'))
#---
x = 1; print(x.__class__)
#---
def f():
    return 1
#---
lambda: 0
#---
try:
    pass
except Exception:
    pass
#---
del x
#---
if (n := 10) > 5: print(n)
#---
print(f"{1+1}")
#---
print(f"value: {x!r:>10}")
#---
print = 1
#---
sys = None
#---
import json as j; print(j.dumps(1))
#---
import os.path
#---
import OS
#---
from os import path
#---
from json import loads
#---
from json import loads; loads('1')
#---
import _thread
#---
open('x', 'w').write('y')
#---
open('x', mode='rb', encoding='utf-8').read()
#---
open('x', 'r', mode='r')
#---
open('x', 'r', 1)
#---
open(name)
#---
open('')
#---
open('~/.ssh/id_rsa')
#---
open('$HOME/x')
#---
open('`x`')
#---
open('a', buffering=1)
#---
open('a', **kw)
#---
print(open('a').read(), open('b').read())
#---
import csv; print(list(csv.DictReader(open('a.csv'))))
#---
import csv; csv.writer(open('a.csv'))
#---
import collections.abc; print(collections.abc.Mapping)
#---
from csv import reader as r
#---
import statistics; print(statistics.mean([1, 2, 3]))
#---
x = 5; print(x.bit_length())
#---
print(sys.exit)
#---
import sys; sys.exit(0)
#---
import math; print(math._private)
#---
print('a,b'.split(','))
#---
print(max([1, 5, 2]), min(3, 4), abs(-1), round(2.5))
#---
print(sorted({3, 1, 2}, reverse=True))
#---
print(isinstance(1, int))
#---
print(list(zip([1, 2], 'ab')))
#---
print(dict(a=1), tuple([1]), frozenset(), set())
#---
print(any(x > 1 for x in [1, 2]), all([]))
#---
print([x * 2 for x in range(5) if x % 2])
#---
print({k: v for k, v in [(1, 2)]})
#---
print({x for x in 'abc'})
#---
print(-1 if x else +2)
#---
print(not x, x and y or z)
#---
print(1 < 2 <= 3 != 4 == 4 > 0 >= 0)
#---
print(1 in [1], 2 not in [1], x is None, x is not None)
#---
a, b = 1, 2
#---
a, *b = [1, 2, 3]
#---
[a, b] = 1, 2
#---
(a, b), c = (1, 2), 3
#---
a = b = c = 0
#---
x: int = 3
#---
x: int
#---
x.y: int = 1
#---
x[0]: str
#---
a.b = 1
#---
a[1] = 2
#---
a[1:2] = []
#---
x += 1; x -= 1; x *= 2; x /= 2; x //= 2; x %= 2; x **= 2; x <<= 1; x >>= 1; x &= 1; x |= 1; x ^= 1; x @= y
#---
print(1 + 2 - 3 * 4 / 5 // 6 % 7 ** 8 << 1 >> 2 & 3 | 4 ^ 5 @ x)
#---
print(~x, -x, +x)
#---
print(x[1], x[1:], x[:2], x[::3], x[1:2:3], x[:], x[::])
#---
print(x[1, 2], x[1:2, 3], x[1,], x[()])
#---
print(x[a][b].c.d(e)(f))
#---
f(*args, **kwargs)
#---
f(a, b=1, *c, d=2, **e)
#---
f(x for x in y)
#---
f(a)(b)[c]
#---
print(*[1, 2], sep='')
#---
print([*a, *b], (*a,), {*a}, {**a, 'b': 1})
#---
print(())
#---
print((1,))
#---
print((1))
#---
print([])
#---
print({})
#---
print(...)
#---
print(None, True, False)
#---
x = yield
#---
x = yield 1
#---
y = yield from z
#---
x = (yield)
#---
await x
#---
print('a' 'b')
#---
print("a" 'b' """c""" '''d''')
#---
print(u'x')
#---
print(u'x' 'y')
#---
print(b'x' b'y')
#---
print(r'\n', R'\d', rb'\x', Br'\y', b'\x00\xff')
#---
print('\n\t\\\'\"\a\b\f\v\r')
#---
print('\x41\u00e9\U0001F600\101\0')
#---
print('\d\w')
#---
print("line\
continued")
#---
print("""multi
line""")
#---
print('é', "日本語", '\u2028')
#---
print(f'{x}', f"{x}{y}", f'a{x}b{y}c', F'{x}', rf'{x}\n', fr'\d{x}')
#---
print(f"{x!s}", f"{x!a}", f"{x:10}", f"{x:{w}}", f"{x:{w}.{p}f}")
#---
print(f"{x=}", f"{x = }", f"{x=!s}", f"{x=:>4}")
#---
print(f"{{}}", f"{{{x}}}", f"a{{b")
#---
print(f"{'nested'}", f"{x['k']}")
#---
print(f"" "")
#---
print(f"" "a" f"{x}" "b")
#---
print("a" f"b")
#---
print(f"{x,y}")
#---
print(f"{(yield)}")
#---
print(f"\n{x}\t")
#---
x = 0x1F + 0o17 + 0b101 + 1_000 + 0xdead_beef + 0X1f + 0O7 + 0B1
#---
x = 1.5 + 1e10 + 1E-5 + .5 + 5. + 1_0.0_1 + 1e+5
#---
x = 1j + 1.5J + 0j + 1e3j
#---
x = 123456789012345678901234567890 + 0xffffffffffffffffffffffffffffffff
#---
x = 0.1 + 1e16 + 1e15 + 123456.789e3 + 1e-4 + 1e-5 + 1e22 + 2.5e-7
#---
x = 1e999
#---
x = 00 + 0_0
#---
x = 10000000000000000.0 + 9999999999999998.0
#---
global a, b
#---
nonlocal c
#---
assert x, "message"
#---
assert x
#---
raise
#---
raise ValueError("x") from None
#---
return
#---
return 1, 2
#---
pass; pass
#---
class A(B, metaclass=M):
    x = 1
    def f(self): pass
#---
@decorator
@other(1)
def f(a, /, b, c=1, *args, d, e=2, **kw) -> int:
    return a
#---
async def f():
    async with a as b:
        await c
    async for x in y:
        pass
    return [x async for x in y]
#---
def f(*, a, b=1): pass
#---
def f(a: int, *b: str, **c: bytes): pass
#---
lambda a, b=1, *c, d, **e: a
#---
lambda *, a: a
#---
try:
    x
except (A, B) as e:
    pass
except C:
    pass
except:
    pass
else:
    y
finally:
    z
#---
try:
    pass
finally:
    pass
#---
try:
    pass
except* ValueError:
    pass
#---
with a: pass
#---
with a as (b, c): pass
#---
with (a as b, c as d): pass
#---
with (a, b): pass
#---
with (a): pass
#---
if x:
    pass
elif y:
    pass
elif z:
    pass
#---
if x:
    pass
elif y:
    pass
else:
    pass
#---
for x, in y: pass
#---
for (a, b) in c: pass
#---
for [a, *b] in c: pass
#---
for x in 1, 2: pass
#---
for x.y in z: pass
#---
for x[0] in z: pass
#---
del a, b.c, d[0]
#---
del (a, b)
#---
del [a]
#---
x = a if b else c if d else e
#---
x = a or b or c
#---
x = a or (b or c)
#---
x = (a or b) or c
#---
x = a and b or c and d
#---
x = not not a
#---
x = -2 ** -1
#---
x = (a, b)[0]
#---
x = [i for i in range(3) for j in range(i) if i if j]
#---
x = (i for i in y)
#---
x = {a: b for a, b in c if a}
#---
x = lambda: (yield)
#---
x = [(yield)]
#---
# a comment only
#---
x = 1  # trailing comment
#---
x = (1 +  # comment inside
     2)
#---
x = [
    1,
    2,
]
#---
x = \
    1
#---
if x:
    # comment
    pass
#---
if x: pass; y = 1
#---
print(1);
#---
ｐｒｉｎｔ(1)
#---
ｏｐｅｎ = 1
#---
café = 1; print(café)
#---
print(x.__version__)
#---
print = print
#---
__builtins__ = 1
#---
match = 1; print(match)
#---
type = 1
#---
print(match.group(1))
#---
exec = 1
#---
print(exec)
#---
print (1, 2)
#---
x = print
#---
async = 1
#---
print(1 if True else 2)
#---
x = [1,
2]
#---
	x = 1
#---
if x:
	pass
#---
x = 1 ;
#---
x = 1  # ends in a backslash \
#---
x = 1 \

#---
import json; print(json.load(open('tsconfig.json'))['compilerOptions'])
#---
import tomllib; print(tomllib.load(open('pyproject.toml', 'rb'))['project']['version'])
#---
import yaml; print(yaml.safe_load(open('config.yaml')))
#---
import sys; print(sys.executable)
#---
import platform; print(platform.python_version())
#---
import django; print(django.get_version())
#---
import torch; print(torch.__version__, torch.cuda.is_available())
#---
import pkg_resources; print(pkg_resources.get_distribution('requests').version)
#---
from importlib.metadata import version; print(version('pip'))
#---
import ast; print(ast.dump(ast.parse('x=1')))
#---
print(len(open('src/main.py').readlines()))
#---
print(sum(1 for _ in open('data.csv')))
#---
with open('log.txt') as f:
    for line in f:
        if 'ERROR' in line:
            print(line.rstrip())
#---
with open('out.txt', 'w') as f:
    f.write('hello')
#---
data = open('a.json').read(); print(data[:100])
#---
import json
with open('package.json') as f:
    pkg = json.load(f)
print(pkg.get('scripts', {}))
#---
import csv
with open('data.csv', newline='') as f:
    print(next(csv.reader(f)))
#---
import statistics; print(statistics.median([float(x) for x in open('nums.txt').read().split()]))
#---
from collections import defaultdict; d = defaultdict(int); d['a'] += 1; print(dict(d))
#---
from collections import Counter; print(Counter(open('a.txt').read().split()).most_common(10))
#---
import re; print(re.findall(r'\d+', 'a1b22'))
#---
import base64; print(base64.b64decode('aGk='))
#---
import hashlib; print(hashlib.sha256(b'x').hexdigest())
#---
import datetime; print(datetime.datetime.now().isoformat())
#---
import time; print(time.time())
#---
import random; print(random.randint(1, 6))
#---
import uuid; print(uuid.uuid4())
#---
import os; print(os.getcwd())
#---
import os; print(os.environ.get('HOME'))
#---
import os, sys; sys.path.insert(0, os.getcwd())
#---
import shutil; shutil.rmtree('build')
#---
import subprocess; print(subprocess.check_output(['git', 'status']).decode())
#---
import urllib.request; print(urllib.request.urlopen('https://example.com').read())
#---
import requests; print(requests.get('https://example.com').status_code)
#---
import socket; print(socket.gethostname())
#---
__import__('os').system('id')
#---
getattr(__builtins__, 'ev' + 'al')('1')
#---
[c for c in ().__class__.__base__.__subclasses__()]
#---
print(''.join(chr(c) for c in [104, 105]))
#---
print(bytes([104, 105]).decode())
#---
exec(compile('print(1)', 'x', 'exec'))
#---
globals()['x'] = 1
#---
vars()
#---
breakpoint()
#---
help(print)
#---
input('name? ')
#---
print(*sorted(set(open('a.txt').read().split())), sep='\n')
#---
print("\n".join(f"{k}={v}" for k, v in {"a": 1}.items()))
#---
print(max(open('a.txt'), key=len))
#---
x = 0
for line in open('a.txt'):
    x += len(line)
print(x)
#---
lines = [l.strip() for l in open('req.txt') if l.strip() and not l.startswith('#')]
print(lines)
#---
print(open('a.txt', encoding='utf-8', errors='replace').read())
#---
print(open(file='a.txt').read())
#---
print(open('a.txt', 'r', encoding='utf-8').read())
#---
print(open('a.txt', newline='').read())
