#!/usr/bin/env python3
"""Reference answers of CSV stream queries: the records go into sqlite3, each query's filters
and search run there as one WHERE clause (the case rules as SQL functions), and the natural
sort order, which SQL cannot express, is reproduced in python.

  query_reference.py generate CSV          writes the sample CSV
  query_reference.py answer CSV QUERIES    prints, per query, {"records": [...], "stats": ...}
"""
import csv
import functools
import json
import math
import random
import sqlite3
import struct
import sys

WS = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028\u2029\u202f\u205f\u3000"


def trim(s):
    return s.strip(WS)


def is_numeric(text):
    t = trim(text)
    i, n, digits = 0, len(t), 0
    if i < n and t[i] in "+-":
        i += 1
    while i < n and "0" <= t[i] <= "9":
        i, digits = i + 1, digits + 1
    if i < n and t[i] == ".":
        i += 1
        while i < n and "0" <= t[i] <= "9":
            i, digits = i + 1, digits + 1
    if digits == 0:
        return False
    if i < n and t[i] in "eE":
        i += 1
        if i < n and t[i] in "+-":
            i += 1
        if not (i < n and "0" <= t[i] <= "9"):
            return False
        while i < n and "0" <= t[i] <= "9":
            i += 1
    return i == n


def number(text):
    t = trim(text)
    if not t or not is_numeric(t):
        return None
    x = float(t)
    return x if math.isfinite(x) else None


def slower(c):
    return c.lower()[0] if c.lower() else c


def contains(f, v):
    return v == "" or v in f or v.lower() in f.lower()


def generate(path):
    rnd = random.Random(26)
    names = ["Straße", "STRASSE", "strasse", "İstanbul", "istanbul", "file9", "file10", "File010", "apple",
             "Apple", "banana", "Ärger", "zebra", "", "  ", "x-ray", "中文", "Σίσυφος"]
    notes = ["", "", "note", "Note B", " padded ", "ß", "İ"]
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "price", "name", "note", "code"])
        for i in range(3000):
            price = rnd.choice(["", " ", "%.2f" % rnd.uniform(-500, 500), str(rnd.randint(-5, 5)), "1e3", "-.5", "+.25",
                                "1.0", " 1 "])
            code = rnd.choice(["7", "08", "x7", "-.5", "1e3", "999", "", "abc", "A10", "a2"])
            w.writerow([str(i), price, rnd.choice(names), rnd.choice(notes), code])


def answer(path, queries):
    rows = list(csv.reader(open(path, newline="", encoding="utf-8")))
    header, data = rows[0], rows[1:]
    ncols = max(len(r) for r in rows)
    seen, numeric = [False] * ncols, [True] * ncols
    for r in data:
        for i, f in enumerate(r):
            if trim(f):
                seen[i] = True
                numeric[i] = numeric[i] and is_numeric(f)
    flags = [s and n for s, n in zip(seen, numeric)]
    db = sqlite3.connect(":memory:")
    db.create_function("contains", 2, lambda f, v: contains(f, v))
    db.create_function("plower", 1, lambda s: s.lower())
    db.create_function("num", 1, number)
    db.create_function("isnum", 1, lambda s: is_numeric(s))
    db.create_function("trimmed", 1, trim)
    db.create_function("swith", 2, lambda f, v: len(f) >= len(v) and all(slower(a) == slower(b) for a, b in zip(f, v)))
    db.create_function("ewith", 2, lambda f, v: len(f) >= len(v) and all(slower(a) == slower(b) for a, b in zip(reversed(f), reversed(v))))
    cols = ", ".join("c%d TEXT" % i for i in range(ncols))
    db.execute("CREATE TABLE t (rec INTEGER PRIMARY KEY, %s)" % cols)
    db.executemany("INSERT INTO t VALUES (%s)" % ",".join("?" * (ncols + 1)),
                   [[n + 2] + r + [""] * (ncols - len(r)) for n, r in enumerate(data)])
    out = []
    for q in queries:
        where, args = [], []
        if q.get("search") is not None:
            where.append("(" + " OR ".join("contains(c%d, ?)" % i for i in range(ncols)) + ")")
            args += [q["search"]] * ncols
        for flt in q.get("filters", []):
            c, op, v = "c%d" % flt["column"], flt.get("op", "") or "contains", flt["value"]
            isnumcol = flags[flt["column"]]
            if op in ("contains", "notContains"):
                where.append(("" if op == "contains" else "NOT ") + "contains(%s, ?)" % c)
                args.append(v)
            elif op in ("equals", "notEquals"):
                if isnumcol and is_numeric(v):
                    test = "(num(%s) IS NOT NULL AND num(%s) = ?)" % (c, c)
                    args.append(float(trim(v)))
                else:
                    test = "(plower(%s) = plower(?))" % c
                    args.append(v)
                where.append(test if op == "equals" else "NOT " + test)
            elif op in ("gt", "gte", "lt", "lte"):
                sym = {"gt": ">", "gte": ">=", "lt": "<", "lte": "<="}[op]
                if not isnumcol or number(v) is None:
                    where.append("0")
                else:
                    where.append("(num(%s) IS NOT NULL AND num(%s) %s ?)" % (c, c, sym))
                    args.append(number(v))
            elif op == "startsWith":
                where.append("swith(%s, ?)" % c)
                args.append(v)
            elif op == "endsWith":
                where.append("ewith(%s, ?)" % c)
                args.append(v)
            elif op == "isEmpty":
                where.append("trimmed(%s) = ''" % c)
            elif op == "notEmpty":
                where.append("trimmed(%s) != ''" % c)
        sql = "SELECT * FROM t" + (" WHERE " + " AND ".join(where) if where else "") + " ORDER BY rec"
        matched = [list(r) for r in db.execute(sql, args)]
        result = {"records": None, "stats": None}
        if q.get("statsColumn") is not None:
            result["stats"] = stats([r[q["statsColumn"] + 1] for r in matched], q["statsColumn"], flags[q["statsColumn"]])
        sort = q.get("sort")
        if sort:
            col, desc = sort["column"], sort["descending"]
            numeric_sort = sort.get("numeric", False) or flags[col]
            matched.sort(key=functools.cmp_to_key(lambda a, b: compare(a[col + 1], b[col + 1], a[0], b[0], desc, numeric_sort)))
        result["records"] = [r[0] for r in matched]
        out.append(result)
    print(json.dumps(out, ensure_ascii=False))


def natural(a, b):
    if not a or not b:
        return (not b) - (not a) if (not a) != (not b) else 0
    ab, bb = a.encode(), b.encode()
    i = j = 0
    digit = lambda x: 48 <= x <= 57
    while i < len(ab) and j < len(bb):
        if digit(ab[i]) and digit(bb[j]):
            ie, je = i, j
            while ie < len(ab) and digit(ab[ie]):
                ie += 1
            while je < len(bb) and digit(bb[je]):
                je += 1
            ra, rb = ab[i:ie].lstrip(b"0"), bb[j:je].lstrip(b"0")
            if len(ra) != len(rb):
                return -1 if len(ra) < len(rb) else 1
            if ra != rb:
                return -1 if ra < rb else 1
            i, j = ie, je
        else:
            ca = ab[i:].decode("utf-8", "ignore")[0]
            cb = bb[j:].decode("utf-8", "ignore")[0]
            la, lb = ord(slower(ca)), ord(slower(cb))
            if la != lb:
                return -1 if la < lb else 1
            i += len(ca.encode())
            j += len(cb.encode())
    return (i < len(ab)) - (j < len(bb))


def compare(a, b, ra, rb, desc, numeric):
    ea, eb = not trim(a), not trim(b)
    if ea:
        return 0 if eb else 1
    if eb:
        return -1
    if numeric:
        x, y = number(a), number(b)
        if x is not None and y is not None:
            c = (x > y) - (x < y)
        elif x is not None:
            return -1
        elif y is not None:
            return 1
        else:
            c = natural(a, b)
    else:
        c = natural(a, b)
    if desc:
        c = -c
    return c if c else (ra > rb) - (ra < rb)


def stats(cells, column, numeric):
    count, empty, ncount, total, valid, lo, hi, keys, capped = 0, 0, 0, 0.0, numeric, None, None, set(), False
    for c in cells:
        count += 1
        t = trim(c)
        if not t:
            empty += 1
            continue
        if numeric:
            x = float(t)
            if not math.isfinite(x):
                continue
            if valid:
                total += x
                valid = math.isfinite(total)
            lo = x if lo is None else min(lo, x)
            hi = x if hi is None else max(hi, x)
            ncount += 1
            key = struct.pack("<d", x)
        else:
            key = t.lower()
        if not capped and key not in keys:
            if len(keys) < 50000:
                keys.add(key)
            else:
                capped = True
    return {"column": column, "scope": "filtered", "count": count, "empty": empty, "numericCount": ncount,
            "sum": (total if valid else None) if numeric else None,
            "min": (lo if lo is not None else 0.0) if numeric else None,
            "max": (hi if hi is not None else 0.0) if numeric else None,
            "numeric": numeric, "unique": len(keys), "uniqueCapped": capped}


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(sys.argv[2])
    else:
        answer(sys.argv[2], json.load(open(sys.argv[3])))
