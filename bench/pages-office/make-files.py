#!/usr/bin/python3
"""Bench inputs into the folder given: rows5000.xlsx (5,000 rows x 8 columns, openpyxl) and
deck200.pptx (200 slides of a title and six bullets each, minimal parts written with zipfile)."""
import os
import sys
import zipfile

import openpyxl

out = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Rows"
ws.append([f"col {c}" for c in range(1, 9)])
for r in range(1, 5001):
    ws.append([r, f"item {r}", r * 1.5, f"note for row {r}", r % 7, "x" * (r % 13), r * 3, "end"])
wb.save(os.path.join(out, "rows5000.xlsx"))

NS = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
      'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
HEAD = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


def para(text):
    return f'<a:p><a:r><a:rPr lang="en-US"/><a:t>{text}</a:t></a:r></a:p>'


def sp(paras, ph=None):
    phx = f'<p:ph type="{ph}"/>' if ph else ""
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="2" name="S"/><p:cNvSpPr/><p:nvPr>{phx}</p:nvPr>'
            f'</p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>{"".join(paras)}</p:txBody></p:sp>')


def slide(n):
    shapes = sp([para(f"Slide {n}")], ph="title") + sp([para(f"Point {k} of slide {n}") for k in range(1, 7)])
    return HEAD + f"<p:sld {NS}><p:cSld><p:spTree>{shapes}</p:spTree></p:cSld></p:sld>"


N = 200
ids = "".join(f'<p:sldId id="{256 + k}" r:id="rId{k + 1}"/>' for k in range(N))
rels = "".join(f'<Relationship Id="rId{k + 1}" Type="http://x/slide" Target="slides/slide{k + 1}.xml"/>'
               for k in range(N))
with zipfile.ZipFile(os.path.join(out, "deck200.pptx"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", HEAD + "<Types/>")
    z.writestr("ppt/presentation.xml", HEAD + f'<p:presentation {NS}><p:sldIdLst>{ids}</p:sldIdLst>'
               '<p:sldSz cx="12192000" cy="6858000"/></p:presentation>')
    z.writestr("ppt/_rels/presentation.xml.rels", HEAD + '<Relationships xmlns="http://schemas.openxmlformats.org/'
               f'package/2006/relationships">{rels}</Relationships>')
    for k in range(N):
        z.writestr(f"ppt/slides/slide{k + 1}.xml", slide(k + 1))
