#!/usr/bin/env python3
"""Reference of the CSV stream's index files, written independently of the C++ scanner.

  csv_reference.py index SOURCE ENCODING DELIMITER OUTDIR
      scans SOURCE and writes OUTDIR/rows, OUTDIR/index and OUTDIR/result.json
      ({"ok": true, "records": [...], "header": [...], "columns": n, "numeric": [...]} or
       {"ok": false, "error": "..."}).
  csv_reference.py generate OUTDIR
      writes the generated sample files with python's csv writer and, for each, OUTDIR/<name>.json
      holding python's csv reading of it (blank lines read as one empty field).
"""
import csv
import io
import json
import os
import random
import struct
import sys

FIELD, RECORD, COLUMNS = 131072, 262144, 2048
BOMS = {"utf8": b"\xef\xbb\xbf", "utf8bom": b"\xef\xbb\xbf", "utf16le": b"\xff\xfe", "utf16be": b"\xfe\xff"}
CODECS = {"utf8": "utf-8", "utf8bom": "utf-8", "utf16le": "utf-16-le", "utf16be": "utf-16-be",
          "gbk": "gb18030", "ansi": "gb18030"}
VARIANT = {"utf8": "Utf8", "utf8bom": "Utf8Bom", "utf16le": "Utf16Le", "utf16be": "Utf16Be",
           "gbk": "Gbk", "ansi": "Ansi", "windows1252": "Windows1252"}


class Fail(Exception):
    pass


def is_numeric(text):
    t = text.strip()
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


def decode(data, enc):
    if enc == "windows1252":
        # The Encoding Standard's table: the five bytes cp1252 leaves out are the C1 controls.
        return "".join(chr(b) if b in (0x81, 0x8D, 0x8F, 0x90, 0x9D) else bytes([b]).decode("cp1252")
                       for b in data), None
    bom = BOMS.get(enc, b"")
    skip = len(bom) if bom and data.startswith(bom) else 0
    try:
        return data[skip:].decode(CODECS[enc]), None
    except UnicodeDecodeError as e:
        msg = "CSV invalid {} byte sequence near input offset {}".format(VARIANT[enc], skip + e.start)
        return data[skip:skip + e.start].decode(CODECS[enc]), msg


def scan(text, delim):
    records, fields, field = [], [], []
    state, rec_bytes, field_bytes, pending_cr, has_content = "start", 0, 0, False, False

    def end_field():
        nonlocal field, field_bytes, state
        if len(fields) >= COLUMNS:
            raise Fail("CSV column limit exceeded (2048)")
        fields.append("".join(field))
        field, field_bytes, state = [], 0, "start"

    def store():
        nonlocal fields, rec_bytes, has_content
        end_field()
        records.append(fields)
        fields, rec_bytes, has_content = [], 0, False

    def append(c):
        nonlocal field_bytes
        field.append(c)
        field_bytes += len(c.encode())

    for c in text:
        if pending_cr:
            pending_cr = False
            if c == "\n":
                continue
        has_content = True
        rec_bytes += len(c.encode())
        if rec_bytes > RECORD:
            raise Fail("CSV logical record exceeds 262144 decoded bytes")
        rule_d = False
        if state == "start":
            if c == '"':
                state = "quoted"
            else:
                rule_d = True
        elif state == "quoted":
            if c == '"':
                state = "qq"
            else:
                append(c)
        elif state == "qq":
            if c == '"':
                append('"')
                state = "quoted"
            else:
                rule_d = True
        else:
            rule_d = True
        if rule_d:
            if c == delim:
                end_field()
            elif c in "\r\n":
                store()
                pending_cr = c == "\r"
            elif state == "qq":
                raise Fail("CSV unexpected character after closing quote")
            elif c == '"':
                raise Fail("CSV quote inside unquoted field")
            else:
                append(c)
                state = "unquoted"
        if field_bytes > FIELD:
            raise Fail("CSV field exceeds 131072 decoded bytes")
    return records, (state, has_content, store)


def index(source, enc, delim, outdir):
    data = open(source, "rb").read()
    text, decode_error = decode(data, enc)
    try:
        records, (state, has_content, store) = scan(text, delim)
        if decode_error:
            raise Fail(decode_error)
        if state == "quoted":
            raise Fail("CSV unterminated quoted field")
        if has_content:
            store()
    except Fail as e:
        json.dump({"ok": False, "error": str(e)}, open(os.path.join(outdir, "result.json"), "w"))
        return
    header = records[0] if records else []
    data_records = records[1:]
    rows, idx = bytearray(), bytearray()
    seen, numeric = [], []
    for number, fields in enumerate(data_records, start=2):
        for i, f in enumerate(fields):
            while len(seen) <= i:
                seen.append(False)
                numeric.append(True)
            if f.strip():
                seen[i] = True
                numeric[i] = numeric[i] and is_numeric(f)
        payload = json.dumps(fields, ensure_ascii=False, separators=(",", ":")).encode()
        idx += struct.pack("<Q", len(rows))
        rows += struct.pack("<QI", number, len(payload)) + payload
    columns = max([len(header)] + [len(r) for r in data_records])
    flags = [s and n for s, n in zip(seen, numeric)][:columns]
    flags += [False] * (columns - len(flags))
    open(os.path.join(outdir, "rows"), "wb").write(rows)
    open(os.path.join(outdir, "index"), "wb").write(idx)
    json.dump({"ok": True, "records": data_records, "header": header + [""] * (columns - len(header)),
               "columns": columns, "numeric": flags},
              open(os.path.join(outdir, "result.json"), "w"), ensure_ascii=False)


def generate(outdir):
    rnd = random.Random(25)
    words = ["alpha", "Straße", "İstanbul", "中文字段", "x,y", 'say "hi"', "line\nbreak", "cr\r\nlf",
             "", " padded ", "3.25", "-7", "1e5", "tab\there", "|pipe|", ";semi;"]
    rows = [["id", "name", "value", "note"]]
    for i in range(3000):
        rows.append([str(i), rnd.choice(words), str(rnd.uniform(-1e6, 1e6)), rnd.choice(words)])
    wide = [["c%d" % k for k in range(2048)]] + [[str(k * r) for k in range(2048)] for r in range(3)]
    samples = {"mixed": rows, "wide": wide}
    for name, table in samples.items():
        buf = io.StringIO(newline="")
        w = csv.writer(buf, quoting=csv.QUOTE_MINIMAL, lineterminator="\r\n")
        for r in table:
            w.writerow(r)
        text = buf.getvalue()
        if name == "mixed":
            text = text.replace("\r\n", "\r\n\r\n", 3)  # blank lines between records
        for enc, codec in (("utf8", "utf-8"), ("gbk", "gb18030"), ("utf16le", "utf-16")):
            path = os.path.join(outdir, "%s-%s.csv" % (name, enc))
            open(path, "wb").write(text.encode(codec))
            read = [r if r else [""] for r in csv.reader(io.StringIO(text, newline=""), strict=True)]
            json.dump(read, open(path + ".json", "w"), ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "index":
        index(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif sys.argv[1] == "generate":
        generate(sys.argv[2])
