#!/usr/bin/env python3
"""Files of the CSV end-to-end cases and python's own answers for them.

Usage: csv_files.py DIR [big [REPS]]  -- writes the files into DIR and prints the answers as JSON;
with "big" it writes big.csv (a 32 MiB block repeated REPS times, 32 by default: 1 GiB) and only
its answers.
"""
import json
import os
import random
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def quote(v, delim=','):
    if any(c in v for c in (delim, '"', '\n', '\r')):
        return '"' + v.replace('"', '""') + '"'
    return v


def write(name, header, rows, delim=','):
    with open(os.path.join(out, name), 'w', encoding='utf-8', newline='') as f:
        f.write(delim.join(quote(h, delim) for h in header) + '\n')
        for r in rows:
            f.write(delim.join(quote(v, delim) for v in r) + '\n')


def is_num(v):
    import re
    return re.fullmatch(r'\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*', v) is not None


def tsv(values):
    return '\t'.join('"' + v.replace('"', '""') + '"' if any(c in v for c in '\t\r\n"') else v for v in values)


def fmt(x):
    if x == int(x):
        return f'{int(x):,}'
    return f'{x:,.4f}'.rstrip('0').rstrip('.')


def people():
    rnd = random.Random(56)
    names = ['Alice', 'bob', '张三', '李四', 'Émile']
    cities = ['上海', '广州', '深圳', '杭州', '成都', 'Chengdu']
    header = ['id', 'name', 'city', 'amount', 'score', 'note']
    rows = []
    for i in range(1, 5001):
        city = '北京' if i % 97 == 5 else rnd.choice(cities)
        amount = '' if i % 50 == 0 else f'{rnd.uniform(-50, 500):.2f}'
        score = 'n/a' if i % 13 == 0 else str(rnd.randint(0, 1000))
        note = f'note {i}'
        if i % 250 == 7:
            note = f'a, "quoted"\nsecond line {i}'
        rows.append([str(i), f'{names[i % len(names)]}{i}', city, amount, score, note])
    write('people.csv', header, rows)
    write('people_semicolon.csv', header, rows, ';')
    write('PEOPLE.TSV', header, rows, '\t')
    # answers
    ids = [int(r[0]) for r in rows]

    def order(col, desc, numeric):
        def key(r):
            return r
        nums = [(i, r) for i, r in enumerate(rows) if r[col].strip() and is_num(r[col])]
        texts = [(i, r) for i, r in enumerate(rows) if r[col].strip() and not is_num(r[col])]
        blanks = [(i, r) for i, r in enumerate(rows) if not r[col].strip()]
        nums.sort(key=lambda p: float(p[1][col]), reverse=desc)
        if desc:  # a stable descending sort keeps the file order of ties
            nums = sorted(nums, key=lambda p: (-float(p[1][col]), p[0]))
        return [int(r[0]) for _, r in nums + texts + blanks]

    lines, line = [], 2
    for r in rows:
        lines.append(line)
        line += 1 + r[5].count('\n')
    amounts = [float(r[3]) for r in rows if r[3].strip()]
    s = sum(amounts)
    return {
        'rows': len(rows),
        'amountAsc': order(3, False, True)[:20],
        'amountDesc': order(3, True, True)[:20],
        'scoreNumericDesc': order(4, True, True)[:20],
        'scoreNumericDescLast': order(4, True, True)[-5:],
        'beijing': sum(1 for r in rows for v in r if '北京' in v),
        'gte100': sum(1 for r in rows if r[3].strip() and float(r[3]) >= 100),
        'stats': {
            'nonEmpty': len(amounts), 'empty': len(rows) - len(amounts), 'unique': len(set(amounts)),
            'sum': s, 'avg': s / len(amounts), 'max': fmt(max(amounts)), 'min': fmt(min(amounts)),
        },
        'line8': lines[7],
        'row7tsv': tsv(rows[6]),
        'row7note': rows[6][5],
        'lines': lines[:40],
        'hit7Line': lines[[i for i, r in enumerate(rows) if '北京' in r[2]][6]],
    }


def small():
    # 300 columns
    header = [f'c{i}' for i in range(300)]
    write('wide.csv', header, [[str(r * 300 + c) for c in range(300)] for r in range(5)])
    # 25,000 rows of 6 columns
    write('rows25k.csv', ['a', 'b', 'c', 'd', 'e', 'f'], [[str(i), 'x', 'y', str(i % 7), 'z', 'w'] for i in range(25000)])
    # 9,000,000 characters
    with open(os.path.join(out, 'big9m.csv'), 'w', encoding='utf-8', newline='') as f:
        f.write('id,text,amount\n')
        n, i = 15, 0
        while n < 9_000_000:
            line = f'{i},{"x" * 40},{i % 1000}\n'
            f.write(line)
            n += len(line)
            i += 1
    # an unbalanced quote
    with open(os.path.join(out, 'unbalanced.csv'), 'w', newline='') as f:
        f.write('a,b\n1,"oops\n2,3\n4,5\n')
    # binary bytes under a .csv name
    with open(os.path.join(out, 'binary.csv'), 'wb') as f:
        f.write(bytes(range(256)) * 64)


def big():
    rnd = random.Random(1056)
    cities = ['北京', '上海', '广州', '深圳', '杭州', '成都', '重庆', '西安']
    block, size, amounts, needles, n = [], 0, [], 0, 0
    while size < 32 * 1048576:
        n += 1
        amount = f'{rnd.uniform(-1000, 100000):.2f}'
        note = f'备注 {n}, 第 {n % 17} 组'
        if n % 9 == 0:
            note += '\n第二行'
        if n % 1000 == 0:
            note += ' needle'
            needles += 1
        note = quote(note + ' ' + 'z' * rnd.randint(60, 110))
        line = f'{n},{cities[n % len(cities)]},{amount},{note},2026-{1 + n % 12:02d}-{1 + n % 28:02d}\n'
        block.append(line)
        amounts.append(float(amount))
        size += len(line.encode('utf-8'))
    data = ''.join(block).encode('utf-8')
    reps = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    with open(os.path.join(out, 'big.csv'), 'wb') as f:
        f.write('id,city,amount,note,date\n'.encode('utf-8'))
        for _ in range(reps):
            f.write(data)
    top = sorted(amounts, reverse=True)
    first = []
    for a in top:
        first += [a] * reps
        if len(first) >= 100:
            break
    total = 0.0
    for _ in range(reps):
        for a in amounts:
            total += a
    return {
        'records': n * reps, 'needles': needles * reps, 'gte90000': sum(1 for a in amounts if a >= 90000) * reps,
        'topAmounts': [f'{a:.2f}' for a in first[:10]], 'sum': total, 'max': max(amounts), 'min': min(amounts),
        'size': os.path.getsize(os.path.join(out, 'big.csv')), 'firstRow': block[0],
    }


if len(sys.argv) > 2 and sys.argv[2] == 'big':
    print(json.dumps(big(), ensure_ascii=False))
else:
    small()
    print(json.dumps(people(), ensure_ascii=False))
