#!/usr/bin/python3
"""Writes the PowerDesigner and ProcessOn bench inputs into a folder (argv[1]):

  model.pdm        2,000 tables of 12 columns with keys and references, gzip (about 50 MB of XML)
  bomb.pdm         a gzip stream that inflates to 1 GiB of blanks (refused by the size cap)
  map.pos          one canvas of 20,000 elements: shapes with expression paths and connectors
  deep-json.pos    100,000 nested arrays
  deep-expr.pos    one shape whose path coordinate is 100,000 nested parentheses
"""
import gzip
import json
import os
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

parts = ['<?xml version="1.0" encoding="UTF-8"?>\n<Model xmlns:a="a" xmlns:c="c" xmlns:o="o"><c:Tables>']
for t in range(2000):
    cols = "".join(
        f'<o:Column Id="t{t}c{c}"><a:ObjectID>{"%032x" % (t * 100 + c)}</a:ObjectID><a:Name>Column {c} of table {t}</a:Name>'
        f'<a:Code>col_{c}</a:Code><a:Comment>{"a fairly long comment about the column " * 40}</a:Comment>'
        f'<a:DataType>varchar({c + 10})</a:DataType><a:Column.Mandatory>{c % 2}</a:Column.Mandatory></o:Column>'
        for c in range(12))
    parts.append(
        f'<o:Table Id="t{t}"><a:Name>Table {t}</a:Name><a:Code>tbl_{t}</a:Code><c:Columns>{cols}</c:Columns>'
        f'<c:Keys><o:Key Id="t{t}k"><c:Key.Columns><o:Column Ref="t{t}c0"/></c:Key.Columns></o:Key></c:Keys>'
        f'<c:PrimaryKey><o:Key Ref="t{t}k"/></c:PrimaryKey></o:Table>')
parts.append("</c:Tables><c:References>")
for t in range(1, 2000):
    parts.append(f'<o:Reference Id="r{t}"><a:Name>fk_{t}</a:Name><c:ParentTable><o:Table Ref="t{t - 1}"/></c:ParentTable>'
                 f'<c:ChildTable><o:Table Ref="t{t}"/></c:ChildTable></o:Reference>')
parts.append("</c:References></Model>")
xml = "".join(parts).encode()
with open(os.path.join(out, "model.pdm"), "wb") as f:
    f.write(gzip.compress(xml, 6))
print(f"model.pdm: {len(xml) >> 20} MiB of XML")

z = zlib.compressobj(9, zlib.DEFLATED, 31)
with open(os.path.join(out, "bomb.pdm"), "wb") as f:
    chunk = b" " * (1 << 20)
    for _ in range(1024):
        f.write(z.compress(chunk))
    f.write(z.flush())

elements = {}
for i in range(20000):
    if i % 4 == 3:
        elements[f"e{i:05d}"] = {"from": {"id": f"e{i - 1:05d}"}, "to": {"id": f"e{i - 2:05d}"},
                                 "lineStyle": {"endArrowStyle": "solidArrow"}, "textBlock": [{"text": f"link {i}"}]}
        continue
    elements[f"e{i:05d}"] = {
        "props": {"x": (i % 100) * 150, "y": (i // 100) * 90, "w": 120, "h": 60},
        "textBlock": [{"text": f"node {i}"}],
        "path": [{"actions": [{"action": "move", "x": "Math.min(w,h)/4", "y": 0},
                              {"action": "line", "x": "w - h/4", "y": 0},
                              {"action": "quadraticCurve", "x1": "w", "y1": 0, "x": "w", "y": "h/4"},
                              {"action": "line", "x": "w", "y": "h*3/4"},
                              {"action": "curve", "x1": "w", "y1": "h", "x2": "w", "y2": "h", "x": "w-h/4", "y": "h"},
                              {"action": "line", "x": "round(h/4)", "y": "h"}, {"action": "close"}]}],
        "fillStyle": {"color": "#e8f0ff"}, "lineStyle": {"color": "#3355aa"}}
with open(os.path.join(out, "map.pos"), "w") as f:
    json.dump({"diagram": {"name": "Bench", "elements": {"elements": elements}}}, f)
with open(os.path.join(out, "deep-json.pos"), "w") as f:
    f.write("[" * 100000 + "]" * 100000)
with open(os.path.join(out, "deep-expr.pos"), "w") as f:
    expr = "(" * 100000 + "w" + ")" * 100000
    json.dump({"elements": {"a": {"props": {"w": 10, "h": 10}, "path": [{"actions": [{"action": "move", "x": expr, "y": 0}]}]}}}, f)
