#!/usr/bin/python3
"""Documents of many pages or cells, written directly (quickly, whatever their size).

  many_pages.py pdf PATH PAGES   a PDF of PAGES pages sharing one content stream
  many_pages.py ods PATH         an ODS whose one row, repeated 10^9 times, holds one cell
                                 repeated 10^9 times
"""
import sys
import zipfile


def shared_stream_pdf(path, pages):
    """A PDF of `pages` Letter pages under a two-level page tree, every page naming object 3 as
    its contents, written directly with its cross-reference table."""
    per = 1000
    groups = (pages + per - 1) // per
    first_group, first_page = 5, 5 + groups
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        4: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    }
    content = b"BT /F1 36 Tf 72 640 Td (One shared page) Tj ET\n0 0 1 RG 8 w 72 560 m 540 560 l S\n"
    objs[3] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    objs[2] = (b"<< /Type /Pages /Count %d /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> /Kids ["
               % pages + b" ".join(b"%d 0 R" % (first_group + g) for g in range(groups)) + b"] >>")
    for g in range(groups):
        n = min(per, pages - g * per)
        kids = b" ".join(b"%d 0 R" % (first_page + g * per + i) for i in range(n))
        objs[first_group + g] = b"<< /Type /Pages /Parent 2 0 R /Count %d /Kids [%s] >>" % (n, kids)
        for i in range(n):
            objs[first_page + g * per + i] = b"<< /Type /Page /Parent %d 0 R /Contents 3 0 R >>" % (first_group + g)
    last = first_page + pages - 1
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = [0] * (last + 1)
    for num in range(1, last + 1):
        offsets[num] = len(out)
        out += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (last + 1)
    out += b"".join(b"%010d 00000 n \n" % offsets[num] for num in range(1, last + 1))
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (last + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def repeated_ods(path):
    content = ('<?xml version="1.0" encoding="UTF-8"?>'
               '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
               ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
               ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
               '<office:body><office:spreadsheet><table:table table:name="Repeated">'
               '<table:table-row table:number-rows-repeated="1000000000">'
               '<table:table-cell table:number-columns-repeated="1000000000" office:value-type="string">'
               '<text:p>x</text:p></table:table-cell></table:table-row>'
               '</table:table></office:spreadsheet></office:body></office:document-content>')
    manifest = ('<?xml version="1.0" encoding="UTF-8"?>'
                '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet",
                   compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/manifest.xml", manifest, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "pdf":
        shared_stream_pdf(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 3 and sys.argv[1] == "ods":
        repeated_ods(sys.argv[2])
    else:
        sys.exit(__doc__)
