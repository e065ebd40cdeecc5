"""Large workbooks for the office benchmarks, written fast and without an office suite.

  big_xls(path, rows, cols)   one BIFF8 worksheet of rows x cols cells (at most 65,536 x 256) in
                              a compound file: column A a shared string out of 5,000 distinct
                              ones (LABELSST), the other columns numbers in the layout Excel
                              writes them: runs of three RK cells (integers and hundredths) in
                              one MULRK record, every fourth column a NUMBER that RK cannot hold
  big_rows_xlsx(path, rows)   rows x 10 cells of SpreadsheetML, a shared-string column over
                              1,000 strings and nine number columns (integers, and hundredths in
                              every third column)
  big_rows_xlsb(path, rows)   the same cells as BIFF12 records (BrtCellIsst, and BrtCellRk for
                              the numbers, as Excel stores integers and hundredths)
  cached(name, shape, writer) the file made once under /tmp, keyed by name, shape and this
                              module's text; later runs reuse it

Records and the compound-file layout are written here directly: python3-xlwt needs minutes and
gigabytes for a sheet of 16 million cells.
"""
import hashlib
import os
import random
import struct
import zipfile
from array import array

CACHE = os.environ.get("KL_BENCH_CACHE", "/tmp/kl-bench-office")


def cached(name, shape, writer):
    """The path of `name` made by writer(path) for `shape`, reused while this module is unchanged."""
    digest = hashlib.sha256(open(__file__, "rb").read()).hexdigest()[:12]
    os.makedirs(CACHE, exist_ok=True)
    stem, ext = os.path.splitext(name)
    path = os.path.join(CACHE, "%s-%s-%s%s" % (stem, shape, digest, ext))
    if not os.path.exists(path):
        tmp = path + ".part"
        writer(tmp)
        os.replace(tmp, path)
    return path


# ---- BIFF8 records and the compound file ----

def biff(rtype, body=b""):
    return struct.pack("<HH", rtype, len(body)) + body


def bof(kind):
    # BIFF8, the substream kind, Excel's build and year fields, no history flags, version 6.
    return biff(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0x0DBB, 0x07CC, 0, 0x0006))


def styles():
    """One font, the fifteen style XFs and the cell XF 15 the cells use (General format)."""
    font = biff(0x0031, struct.pack("<HHHHHBBBB", 200, 0, 0x7FFF, 400, 0, 0, 0, 0, 0)
                + struct.pack("<BB", 5, 0) + b"Arial")
    style = biff(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, 0xFFF5, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    cell = biff(0x00E0, struct.pack("<HHHBBBBIIH", 0, 0, 0x0001, 0x20, 0, 0, 0, 0, 0, 0x20C0))
    return font + style * 15 + cell


def sst_records(strings, total):
    """SST and CONTINUE records holding `strings` (one byte a character), split between strings."""
    out, body = [], bytearray(struct.pack("<II", total, len(strings)))
    for s in strings:
        item = struct.pack("<HB", len(s), 0) + s.encode("latin-1")
        if len(body) + len(item) > 8224:
            out.append(body)
            body = bytearray()
        body += item
    out.append(body)
    return biff(0x00FC, bytes(out[0])) + b"".join(biff(0x003C, bytes(b)) for b in out[1:])


def cfb(stream):
    """A version 3 compound file (512-byte sectors) holding one root stream "Workbook"."""
    size = len(stream)
    SECT, FREE, END, FATSECT, DIFSECT, NOSTREAM = 512, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0xFFFFFFFF
    stream = stream + b"\0" * (-len(stream) % SECT if len(stream) >= 4096 else 4096 - len(stream))
    n = len(stream) // SECT
    fat_n = difat_n = 0
    while True:  # the table sectors count themselves: settle on a fixed point
        total = n + fat_n + difat_n + 1
        f = -(-total // 128)
        d = max(0, -(-(f - 109) // 127))
        if (f, d) == (fat_n, difat_n):
            break
        fat_n, difat_n = f, d
    fat_at, difat_at, dir_at = n, n + fat_n, n + fat_n + difat_n
    fat = array("I", range(1, n + 1))
    fat[n - 1] = END
    fat.extend([FATSECT] * fat_n + [DIFSECT] * difat_n + [END])
    fat.extend([FREE] * (fat_n * 128 - len(fat)))
    fat_sectors = list(range(fat_at, fat_at + fat_n))
    difat = array("I")
    rest = fat_sectors[109:]
    for k in range(difat_n):
        chunk = rest[127 * k:127 * (k + 1)]
        difat.extend(chunk + [FREE] * (127 - len(chunk)))
        difat.append(difat_at + k + 1 if k + 1 < difat_n else END)
    head = bytearray(512)
    head[0:8] = bytes.fromhex("D0CF11E0A1B11AE1")
    struct.pack_into("<HHHHH", head, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIIII", head, 40, 0, fat_n, dir_at, 0, 4096, END, 0,
                     difat_at if difat_n else END, difat_n)
    first = fat_sectors[:109] + [FREE] * (109 - min(109, fat_n))
    struct.pack_into("<109I", head, 76, *first)

    def entry(name, kind, child, start, size):
        raw = name.encode("utf-16-le")
        e = bytearray(128)
        e[0:len(raw)] = raw
        struct.pack_into("<HBBIII", e, 64, len(raw) + 2 if name else 0, kind, 1, NOSTREAM, NOSTREAM, child)
        struct.pack_into("<IQ", e, 116, start, size)
        return e
    directory = (entry("Root Entry", 5, 1, END, 0) + entry("Workbook", 2, NOSTREAM, 0, size)
                 + entry("", 0, NOSTREAM, 0, 0) * 2)
    return b"".join([bytes(head), stream, fat.tobytes(), difat.tobytes(), bytes(directory)])


def big_xls(path, rows=65536, cols=256):
    assert rows <= 65536 and 4 <= cols <= 256 and cols % 4 == 0
    strings = ["name-%d" % i for i in range(5000)]
    # One row: A as LABELSST, then per group of four columns a MULRK of three RK cells and a
    # NUMBER (the last group: the MULRK alone when the columns end there).
    fmt = ["<HHHHHI"]
    groups = []
    c = 1
    while c < cols:
        run = min(3, cols - c)
        fmt.append("HHHH" + "HI" * run + "H")
        groups.append((c, run, c + run < cols))
        if c + run < cols:
            fmt.append("HHHHHd")
        c += run + 1
    row_struct = struct.Struct("".join(fmt))
    XF = 15

    def row_bytes(r):
        args = [0x00FD, 10, r, 0, XF, r % 5000]
        for c, run, number in groups:
            args += (0x00BD, 6 + 6 * run, r, c)
            for k in range(run):
                cc = c + k
                v = (r * 31 + cc * 7) % 100000
                # integers in the first column of a run, hundredths in the others
                args += (XF, (v << 2) | 2 if k == 0 else ((v * 100 + cc % 100) << 2) | 3)
            args.append(c + run - 1)
            if number:
                cc = c + run
                args += (0x0203, 14, r, cc, XF, ((r * 31 + cc * 7) % 100000) / 7)
        return row_struct.pack(*args)

    sheet = [bof(0x0010), biff(0x0200, struct.pack("<IIHHH", 0, rows, 0, cols, 0))]
    sheet += [row_bytes(r) for r in range(rows)]
    sheet.append(biff(0x000A))
    name = "Data"
    boundsheet_size = 4 + 8 + len(name)
    globals_head = bof(0x0005) + styles()
    globals_tail = sst_records(strings, rows) + biff(0x000A)
    sheet_at = len(globals_head) + boundsheet_size + len(globals_tail)
    boundsheet = biff(0x0085, struct.pack("<IBBBB", sheet_at, 0, 0, len(name), 0) + name.encode())
    stream = b"".join([globals_head, boundsheet, globals_tail] + sheet)
    with open(path, "wb") as f:
        f.write(cfb(stream))


# ---- the rows x 10 workbook, as SpreadsheetML and as BIFF12 ----

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
R_NS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"


def content_types(binary):
    main = ("application/vnd.ms-excel.sheet.binary.macroEnabled.main" if binary else
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")
    sheet = ("application/vnd.ms-excel.worksheet" if binary else
             "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml")
    sst = ("application/vnd.ms-excel.sharedStrings" if binary else
           "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml")
    ext = "bin" if binary else "xml"
    return ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.%s" ContentType="%s"/>'
            '<Override PartName="/xl/worksheets/sheet1.%s" ContentType="%s"/>'
            '<Override PartName="/xl/sharedStrings.%s" ContentType="%s"/></Types>'
            % (ext, main, ext, sheet, ext, sst))


def package(path, binary, workbook, strings_part, write_sheet):
    """A workbook package with one worksheet "Data"; write_sheet(f) streams the sheet part."""
    ext = "bin" if binary else "xml"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("[Content_Types].xml", content_types(binary))
        z.writestr("_rels/.rels", '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/officeDocument" '
                   'Target="xl/workbook.%s"/></Relationships>' % (PKG_REL, REL, ext))
        z.writestr("xl/workbook." + ext, workbook)
        z.writestr("xl/_rels/workbook.%s.rels" % ext,
                   '<Relationships xmlns="%s"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.%s"/>'
                   '<Relationship Id="rId2" Type="%s/sharedStrings" Target="sharedStrings.%s"/></Relationships>'
                   % (PKG_REL, REL, ext, REL, ext))
        z.writestr("xl/sharedStrings." + ext, strings_part)
        with z.open("xl/worksheets/sheet1." + ext, "w", force_zip64=True) as f:
            write_sheet(f)


def row_strings():
    rnd = random.Random(7)
    words = ["north", "south", "east", "west", "R&D", "<x>", "中文", "数据"]
    return ["%s-%d" % (rnd.choice(words), i) for i in range(1000)]


def row_values(r):
    """Row r (1-based): the shared-string index, then nine numbers as (integer, hundredths)."""
    out = []
    for c in range(9):
        v = (r * 31 + c * 7) % 100000
        out.append((v, None) if c % 3 else (v, c))
    return r % 1000, out


def xml_text(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def big_rows_xlsx(path, rows=1_000_000):
    strings = row_strings()
    workbook = '<workbook %s %s><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, R_NS)
    sst = '<sst %s>%s</sst>' % (NS, "".join("<si><t>%s</t></si>" % xml_text(s) for s in strings))

    def sheet(f):
        f.write(('<worksheet %s><sheetData>' % NS).encode())
        buf = []
        for r in range(1, rows + 1):
            isst, values = row_values(r)
            cells = ['<c t="s"><v>%d</v></c>' % isst]
            cells += ['<c><v>%s</v></c>' % (v if h is None else "%d.%02d" % (v, h)) for v, h in values]
            buf.append('<row r="%d">%s</row>' % (r, "".join(cells)))
            if len(buf) == 2000:
                f.write("".join(buf).encode())
                buf = []
        f.write("".join(buf).encode())
        f.write(b'</sheetData></worksheet>')
    package(path, False, workbook, sst.encode(), sheet)


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def brt(rtype, body=b""):
    return varint(rtype) + varint(len(body)) + body


def wide(s):
    data = s.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def big_rows_xlsb(path, rows=1_000_000):
    strings = row_strings()
    workbook = (brt(131) + brt(143) + brt(156, struct.pack("<II", 0, 1) + wide("rId1") + wide("Data"))
                + brt(144) + brt(132))
    sst = brt(159, struct.pack("<II", rows, len(strings)))
    sst += b"".join(brt(19, b"\0" + wide(s)) for s in strings) + brt(160)
    # BrtRowHdr: rw, ixfe, miyRw (15 pt in twips), flags, one column span A..J.
    row_head = struct.Struct("<BBIIHHBIII")
    isst_cell = struct.Struct("<BBIII")
    rk_cell = struct.Struct("<BBIII")

    def sheet(f):
        f.write(brt(129) + brt(145))
        buf = []
        for r in range(1, rows + 1):
            isst, values = row_values(r)
            buf.append(row_head.pack(0, 25, r - 1, 0, 300, 0, 0, 1, 0, 9))
            buf.append(isst_cell.pack(7, 12, 0, 0, isst))
            for c, (v, h) in enumerate(values, start=1):
                rk = (v << 2) | 2 if h is None else ((v * 100 + h) << 2) | 3
                buf.append(rk_cell.pack(2, 12, c, 0, rk))
            if len(buf) >= 22000:
                f.write(b"".join(buf))
                buf = []
        f.write(b"".join(buf))
        f.write(brt(146) + brt(130))
    package(path, True, workbook, sst, sheet)
