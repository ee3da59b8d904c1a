# strip, lstrip, rstrip, lower, upper and the character-class tests.
def t(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e), e)

cases = [
    lambda: '  a b \t\n'.strip(), lambda: '  a b \t\n'.lstrip(), lambda: '  a b \t\n'.rstrip(),
    lambda: 'xxaxx'.strip('x'), lambda: 'xyaxy'.strip('yx'), lambda: 'xyaxy'.lstrip('xy'),
    lambda: 'xyaxy'.rstrip('xy'), lambda: 'aaa'.strip('a'), lambda: ''.strip(), lambda: 'abc'.strip(None),
    lambda: 'éaé'.strip('é'), lambda: 'éaè'.strip('è'), lambda: '€a€'.rstrip('€'),
    lambda: b' ab '.strip(), lambda: b'xabx'.strip(b'x'), lambda: 'ab'.strip(b'a'),
    lambda: 'AbC1é'.lower(), lambda: 'AbC1é'.upper(), lambda: b'AbC'.lower(), lambda: b'AbC'.upper(),
    lambda: ' \t\n'.isspace(), lambda: ''.isspace(), lambda: ' a'.isspace(),
    lambda: 'abc'.isalpha(), lambda: 'ab1'.isalpha(), lambda: 'é'.isalpha(), lambda: ''.isalpha(),
    lambda: '123'.isdigit(), lambda: '12a'.isdigit(), lambda: ''.isdigit(),
    lambda: 'AB1'.isupper(), lambda: 'Ab'.isupper(), lambda: '12'.isupper(), lambda: ''.isupper(),
    lambda: 'ab1'.islower(), lambda: 'aB'.islower(), lambda: '1'.islower(),
    lambda: b'AB'.isupper(), lambda: b'09'.isdigit(),
]
for c in cases:
    t(c)
s = 'abc'
print(s.strip() is s, s.strip('x') is s)
