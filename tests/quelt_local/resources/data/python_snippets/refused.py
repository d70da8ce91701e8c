print 1
#---
print "hello"
#---
# refused: the Python 2 form of print is not read even where Python 3 reads it as a shift
print >>f, x
#---
exec "code"
#---
x = `a`
#---
1 <> 2
#---
x = 10L
#---
x = 0777
#---
x = 07
#---
x = 1__0
#---
x = 1_
#---
x = 0x
#---
x = ur'a'
#---
print(1
#---
def f(:
#---
x = 'unterminated
#---
x = 1\
#---
x = 1 + \
#---
x = b'é'
#---
x = b'a' 'b'
#---
f() = 1
#---
1 = x
#---
x + 1 = 2
#---
(a, b) += 1
#---
[a] += 1
#---
def f(a=1, b): pass
#---
x = '\x4'
#---
x = '\u12'
#---
x = f'{}'
#---
x = f'{x!z}'
#---
x = f'}'
#---
if x:
pass
#---
  x = 1
#---
x = (1 for x in a, b)
#---
x = [x for x in 1, 2]
#---
a, b: int = 1, 2
#---
# refused: a starred value alone (Python reads it, then refuses to compile it)
x = *a
#---
del *a
#---
print(*a for a in b)
#---
try:
    pass
#---
try:
    pass
except* A:
    pass
except B:
    pass
#---
# refused: named escapes need the Unicode name table
print('\N{BULLET}')
#---
# refused: match statements are not mapped
match x:
    case 1:
        pass
#---
# refused: a lone surrogate has no UTF-8 form
x = '\ud800'
#---
# refused: nesting deeper than the fixed cap
x = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))
#---
# refused: an annotated target in parentheses
(x): int = 1
