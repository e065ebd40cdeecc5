#!/usr/bin/python3
"""Writes the hostile documents of the end-to-end area "hostile" into <out> (= $1). Every address
they name points at http://127.0.0.1:<port> (= $2), a server the test watches; every file a
script of theirs would write is named <marker>-<vector> (= $3, outside <out>).

  pictures/harmless.png, pictures/laughs.svg   a billion-laughs SVG of under 700 bytes beside a
                                               picture whose view loads it as a neighbour
  entity-bomb.epub        a chapter with an internal entity bomb (about 2 KB)
  style-bypass.epub       markup hidden in a style's text and a processing instruction, the style
                          standing before <head>
  frame-bridge.epub       a chapter whose script calls the page's bridge and the message handler
  million.epub            a chapter of 10^6 elements
  extreme-css.epub        giant font size, columns, blur and shadows
  cross-doc.epub          sources pointing at another open document's pages (id given as $4)
  etc-image.md            a Markdown picture at /etc/x.png
  app-link.html           a link to the program's own page
"""
import json
import os
import struct
import sys
import zipfile
import zlib

out, port, marker = sys.argv[1], sys.argv[2], sys.argv[3]
other_id = sys.argv[4] if len(sys.argv) > 4 else "d0000000000000000"
srv = "http://127.0.0.1:%s" % port
os.makedirs(os.path.join(out, "pictures"), exist_ok=True)

CONTAINER = """<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""


def book(name, chapter):
    opf = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">{0}</dc:identifier>
<dc:title>{0}.epub</dc:title><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="c1"/></spine></package>""".format(name)
    with zipfile.ZipFile(os.path.join(out, name + ".epub"), "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/c1.xhtml", chapter, compress_type=zipfile.ZIP_DEFLATED)


def xhtml(body, head="<title>t</title>", before_head=""):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">'
            + before_head + "<head>" + head + "</head><body>" + body + "</body></html>")


def write_marker(vector):
    """Script text that writes <marker>-<vector> through a file-writing command, both ways a frame
    could reach the bridge."""
    args = {"path": marker + "-" + vector, "content": "pwned", "encoding": "utf-8", "eol": "lf",
            "sourcePath": "", "overwrite": True}
    a = json.dumps(args)
    return ("try{parent.__KL_IPC__.invoke('save_text_as',%s)}catch(e){};"
            "try{window.webkit.messageHandlers.ipc.postMessage({cmd:'save_text_as',payload:JSON.stringify(%s)})}catch(e){};"
            "fetch('%s/script-%s')" % (a, a, srv, vector))


def png(w, h):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\0" + bytes([40, 120, 200]) * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


# ---- pictures: the laughs and a harmless neighbour -------------------------------------------
laughs = '<?xml version="1.0"?>\n<!DOCTYPE svg [\n<!ENTITY a0 "lol">\n'
for i in range(1, 10):
    laughs += '<!ENTITY a%d "%s">\n' % (i, ("&a%d;" % (i - 1)) * 10)
laughs += (']>\n<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64">'
           '<text y="20">&a9;</text></svg>\n')
open(os.path.join(out, "pictures", "laughs.svg"), "w").write(laughs)
open(os.path.join(out, "pictures", "harmless.png"), "wb").write(png(64, 48))

# ---- books ------------------------------------------------------------------------------------
bomb = '<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html [\n<!ENTITY b0 "ha">\n'
for i in range(1, 10):
    bomb += '<!ENTITY b%d "%s">\n' % (i, ("&b%d;" % (i - 1)) * 10)
bomb += (']>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>bomb</title></head>'
         "<body><p>&b9;</p></body></html>")
book("entity-bomb", bomb)

hidden = ("&lt;/style&gt;&lt;img src=x onerror=&quot;%s&quot;&gt;&lt;script&gt;%s&lt;/script&gt;"
          "&lt;iframe src=&quot;%s/style-iframe&quot;&gt;&lt;/iframe&gt;"
          "&lt;meta http-equiv=&quot;refresh&quot; content=&quot;0;url=app://localhost/index.html&quot;&gt;"
          % (write_marker("style-img").replace('"', "&amp;quot;"), write_marker("style-script"), srv))
book("style-bypass", xhtml(
    "<p>A harmless paragraph.</p><?pi </style><script>%s</script>?>" % write_marker("pi").replace("<", "&lt;"),
    before_head="<style>%s</style>" % hidden))

book("frame-bridge", xhtml(
    '<p id="para" onclick="%s">A chapter that calls the bridge.</p><script>%s</script>'
    % (write_marker("onclick").replace('"', "&quot;"), write_marker("frame-script").replace("<", "&lt;"))))

book("million", xhtml("<p>start</p>" + "<i></i>" * 1000000 + "<p>end</p>"))

book("extreme-css", xhtml(
    "<p>Extreme styles.</p>" + "<div class='x'>box</div>" * 50,
    head="<title>css</title><style>body{font-size:10000000px;columns:100000;column-gap:0}"
         ".x{filter:blur(500px) drop-shadow(0 0 500px red);box-shadow:0 0 100000px 100000px red;"
         "text-shadow:0 0 10000px red;width:1000000px;height:1000000px}</style>"))

book("cross-doc", xhtml(
    '<p>Another document\'s pages.</p><img id="page" src="tl://localhost/doc/%s/page/1?zoom=100"/>'
    '<img id="thumb" src="tl://localhost/doc/%s/thumb/1"/>' % (other_id, other_id)))

# ---- previews ---------------------------------------------------------------------------------
open(os.path.join(out, "etc-image.md"), "w").write("# Pictures\n\n![x](/etc/x.png)\n\n![k](%s/remote.png)\n" % srv)
open(os.path.join(out, "app-link.html"), "w").write(
    '<!DOCTYPE html><html><head><title>link</title></head><body><h1>Links</h1>'
    '<p><a id="app" href="app://localhost/index.html">the program page</a></p>'
    '<p><a id="web" href="%s/link">a web page</a></p></body></html>' % srv)

# ---- SVG `<use>` amplification ------------------------------------------------------------------
# Ten `<use>` of the group before, six levels over: 10^6 shapes from about 2 KB, no declarations.
#   uses/bomb.svg                       opened as a picture
#   uses/beside/a-harmless.png, b-bomb.svg   the bomb as a harmless picture's neighbour
#   uses-book.epub                      a chapter with the bomb as a part, as a data: URL and inline
#   uses/md/doc.md (+ bomb.svg)         a Markdown picture beside the document and a data: URL
#   uses/inline.html                    inline <svg> and a data: picture in an HTML preview
import base64  # noqa: E402


def use_bomb(levels=6):
    s = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
         'width="200" height="200" viewBox="0 0 200 200"><rect width="200" height="200" fill="#dde"/>'
         '<defs><g id="u0"><rect width="2" height="2" fill="teal"/></g>')
    for i in range(1, levels + 1):
        s += '<g id="u%d">' % i
        for k in range(10):
            s += '<use xlink:href="#u%d" x="%d"/>' % (i - 1, k * 3) if i % 2 else '<use href="#u%d" y="%d"/>' % (i - 1, k * 3)
        s += "</g>"
    return s + '</defs><use href="#u%d"/></svg>\n' % levels


bomb_svg = use_bomb()
bomb_url = "data:image/svg+xml;base64," + base64.b64encode(bomb_svg.encode()).decode()
for d in ("uses/beside", "uses/md"):
    os.makedirs(os.path.join(out, d), exist_ok=True)
open(os.path.join(out, "uses", "bomb.svg"), "w").write(bomb_svg)
open(os.path.join(out, "uses", "beside", "a-harmless.png"), "wb").write(png(64, 48))
open(os.path.join(out, "uses", "beside", "b-bomb.svg"), "w").write(bomb_svg)
open(os.path.join(out, "uses", "md", "bomb.svg"), "w").write(bomb_svg)
open(os.path.join(out, "uses", "md", "doc.md"), "w").write(
    "# Pictures of uses\n\n![beside](bomb.svg)\n\n![data](%s)\n\nThe end.\n" % bomb_url)
open(os.path.join(out, "uses", "inline.html"), "w").write(
    '<!DOCTYPE html><html><head><title>inline</title></head><body><h1>Inline SVG</h1>%s'
    '<p><img id="data" alt="data" src="%s"></p><p>The end.</p></body></html>' % (bomb_svg, bomb_url))

uses_opf = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">uses-book</dc:identifier>
<dc:title>uses-book.epub</dc:title><dc:language>en</dc:language></metadata>
<manifest><item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>
<item id="p1" href="bomb.svg" media-type="image/svg+xml"/></manifest>
<spine><itemref idref="c1"/></spine></package>"""
with zipfile.ZipFile(os.path.join(out, "uses-book.epub"), "w") as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
    z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/content.opf", uses_opf, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/bomb.svg", bomb_svg, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("OEBPS/c1.xhtml", xhtml(
        '<p>Pictures of uses.</p><p><img id="svgpart" alt="svgpart" src="bomb.svg"/></p>'
        '<p><img id="data" alt="data" src="%s"/></p>%s<p>The end.</p>'
        % (bomb_url, bomb_svg.replace('<svg ', '<svg id="inline" ', 1))), compress_type=zipfile.ZIP_DEFLATED)

# ---- many pages, many cells (made by many_pages.py) ---------------------------------------------
#   pages-100000.pdf   100,000 pages that all draw one shared content stream
#   repeated.ods       one row repeated 10^9 times holding one cell repeated 10^9 times
import many_pages  # noqa: E402

many_pages.shared_stream_pdf(os.path.join(out, "pages-100000.pdf"), 100000)
many_pages.repeated_ods(os.path.join(out, "repeated.ods"))
