#!/usr/bin/env bash
# klctl on real archives made here, under LANG=C as a bare session starts the program: names
# outside ASCII in 7z and CB7, zip entries packed with LZMA, entries shown as text (encoding
# detection as for files on disk), and a plain .rar named as an archive.
# Python starts slowly on a loaded machine: it runs twice, to make the files and to check.
set -euo pipefail
KLCTL="$1"
export LANG=C LC_ALL=C
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data"
IN="$WORK/in"
mkdir -p "$IN"
cd "$IN"
printf 'chapter one\n' > '第一章.txt'
printf 'alpha\n' > a.txt
printf '\xff\xd8\xff\xe0one' > '页01.jpg'
printf '\xff\xd8\xff\xe0two' > '页02.jpg'
printf 'Rar!\x1a\x07\x00rest' > "$WORK/plain.rar"
# u16.txt: UTF-16 LE without a byte-order mark, Chinese text, as Windows tools write it. The
# docIds: FNV-1a of the path, as the reader makes them.
python3 - "$WORK" <<'PY' > "$WORK/ids"
import sys, zipfile
work = sys.argv[1]
open("u16.txt", "wb").write(("第一行：中文文本\r\n第二行：更多的中文内容\r\n" * 20).encode("utf-16-le"))
with zipfile.ZipFile(work + "/book.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write("u16.txt"); z.write("第一章.txt")
with zipfile.ZipFile(work + "/lzma.zip", "w", zipfile.ZIP_LZMA) as z:
    z.writestr("notes.txt", "lzma packed " * 1000)
for name in ("book.7z", "book.zip", "lzma.zip"):
    h = 0xcbf29ce484222325
    for b in (work + "/" + name).encode():
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    print("d%016x" % h)
PY
7z a -bd "$WORK/book.7z" '第一章.txt' a.txt u16.txt >/dev/null
7z a -bd "$WORK/pages.cb7" '页01.jpg' '页02.jpg' >/dev/null
mapfile -t ID < "$WORK/ids"

file_json() { printf '{"file":{"path":"%s","name":"%s","ext":"%s","size":0,"mtime":0}}' "$WORK/$1" "$1" "${1##*.}"; }
entry_json() { printf '{"docId":"%s","entry":"%s"}' "$1" "$2"; }
klctl() { "$KLCTL" "$@" --data-dir "$DATA" || true; }

klctl invoke reader_open_document "$(file_json book.7z)" invoke reader_archive_tree "{\"docId\":\"${ID[0]}\"}" \
  invoke reader_archive_text "$(entry_json "${ID[0]}" '第一章.txt')" \
  invoke reader_archive_text "$(entry_json "${ID[0]}" u16.txt)" > "$WORK/7z.out"
klctl invoke reader_open_document "$(file_json book.zip)" \
  invoke reader_archive_text "$(entry_json "${ID[1]}" u16.txt)" > "$WORK/zip.out"
klctl invoke reader_open_document "$(file_json lzma.zip)" \
  invoke reader_archive_text "$(entry_json "${ID[2]}" notes.txt)" > "$WORK/lzma.out"
klctl invoke reader_open_document "$(file_json pages.cb7)" > "$WORK/cb7.out"
klctl invoke reader_open_document "$(file_json plain.rar)" > "$WORK/rar.out"

python3 - "$WORK" <<'PY'
import json, sys
work = sys.argv[1]
def lines(name):
    return [json.loads(l) for l in open(f"{work}/{name}.out", encoding="utf-8") if l.strip()]
def val(d):
    return d.get("ok", d.get("err"))
fail = 0
def check(what, got, want):
    global fail
    if got == want:
        print("ok:", what)
    else:
        print("FAIL", what); print("  got: ", got); print("  want:", want); fail = 1
z7 = lines("7z")
check("7z tree", [e["path"] for e in val(z7[1])], ["a.txt", "u16.txt", "第一章.txt"])
check("7z CJK entry as text", (val(z7[2])["title"], val(z7[2])["content"]), ("第一章.txt", "chapter one\n"))
u = val(z7[3])
check("7z UTF-16 entry without a mark", (u["encoding"], u["isBinary"], u["content"][:8], u["lineEnding"]),
      ("utf16le", False, "第一行：中文文本", "crlf"))
u = val(lines("zip")[1])
check("zip UTF-16 entry without a mark", (u["encoding"], u["isBinary"], u["content"][:8]),
      ("utf16le", False, "第一行：中文文本"))
u = val(lines("lzma")[1])
check("LZMA zip entry", (u["size"], u["content"][:12]), (12000, "lzma packed "))
m = val(lines("cb7")[0])["meta"]
check("CB7 with CJK page names", (m["engine"], m["pages"]), ("comic", 2))
check("rar", lines("rar")[0], {"err": {"kind": "generic", "title": "暂不支持该压缩包格式",
                                       "message": ".rar 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。"}})
sys.exit(fail)
PY
