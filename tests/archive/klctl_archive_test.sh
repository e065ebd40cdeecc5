#!/usr/bin/env bash
# klctl on real archives made here, under LANG=C as a bare session starts the program: names
# outside ASCII in 7z and CB7, zip entries packed with LZMA, entries shown as text (encoding
# detection as for files on disk), and a plain .rar named as an archive.
set -euo pipefail
KLCTL="$1"
export LANG=C LC_ALL=C
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data"
IN="$WORK/in"
mkdir -p "$IN"
fail=0
check() {  # check WHAT OUTPUT WANTED (exactly)
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL $1"; echo "  got:  $2"; echo "  want: $3"; fail=1; fi
}
file_json() {
  python3 -c 'import json,os,sys; p=sys.argv[1]; n=os.path.basename(p)
print(json.dumps({"file":{"path":p,"name":n,"ext":n.rsplit(".",1)[-1],"size":0,"mtime":0}}))' "$1"
}
doc_id() {
  printf '%s' "$1" | python3 -c 'import sys
h=0xcbf29ce484222325
for b in sys.stdin.buffer.read(): h=((h^b)*0x100000001b3)&0xffffffffffffffff
print("d%016x"%h)'
}
entry_json() { python3 -c 'import json,sys; print(json.dumps({"docId":sys.argv[1],"entry":sys.argv[2]}))' "$1" "$2"; }
klctl() { "$KLCTL" "$@" --data-dir "$DATA"; }
field() { python3 -c 'import json,sys
for line in sys.stdin:
    d=json.loads(line); d=d.get("ok", d.get("err"))
    print(eval(sys.argv[1]))' "$1"; }

cd "$IN"
printf 'chapter one\n' > '第一章.txt'
printf 'alpha\n' > a.txt
# UTF-16 LE without a byte-order mark: Chinese text, as Windows tools write it.
python3 -c 'open("u16.txt","wb").write(("第一行：中文文本\r\n第二行：更多的中文内容\r\n" * 20).encode("utf-16-le"))'
7z a -bd "$WORK/book.7z" '第一章.txt' a.txt u16.txt >/dev/null
python3 -c 'import zipfile
z = zipfile.ZipFile("'"$WORK"'/book.zip", "w", zipfile.ZIP_DEFLATED)
z.write("u16.txt"); z.write("第一章.txt")
z.close()
z = zipfile.ZipFile("'"$WORK"'/lzma.zip", "w", zipfile.ZIP_LZMA)
z.writestr("notes.txt", "lzma packed " * 1000)
z.close()'
printf '\xff\xd8\xff\xe0one' > '页01.jpg'
printf '\xff\xd8\xff\xe0two' > '页02.jpg'
7z a -bd "$WORK/pages.cb7" '页01.jpg' '页02.jpg' >/dev/null
printf 'Rar!\x1a\x07\x00rest' > "$WORK/plain.rar"

# 7z: every name listed, the CJK one readable as text.
id=$(doc_id "$WORK/book.7z")
out="$(klctl invoke reader_open_document "$(file_json "$WORK/book.7z")" invoke reader_archive_tree "{\"docId\":\"$id\"}" \
  invoke reader_archive_text "$(entry_json "$id" '第一章.txt')" invoke reader_archive_text "$(entry_json "$id" u16.txt)")"
check "7z tree" "$(sed -n 2p <<<"$out" | field '[e["path"] for e in d]')" "['a.txt', 'u16.txt', '第一章.txt']"
check "7z CJK entry as text" "$(sed -n 3p <<<"$out" | field 'd["title"], d["content"]')" "('第一章.txt', 'chapter one\\n')"
check "7z UTF-16 entry without a mark" "$(sed -n 4p <<<"$out" | field 'd["encoding"], d["isBinary"], d["content"][:8], d["lineEnding"]')" \
  "('utf16le', False, '第一行：中文文本', 'crlf')"

# zip: the same UTF-16 entry.
id=$(doc_id "$WORK/book.zip")
out="$(klctl invoke reader_open_document "$(file_json "$WORK/book.zip")" invoke reader_archive_text "$(entry_json "$id" u16.txt)")"
check "zip UTF-16 entry without a mark" "$(sed -n 2p <<<"$out" | field 'd["encoding"], d["isBinary"], d["content"][:8]')" \
  "('utf16le', False, '第一行：中文文本')"

# zip with LZMA entries: listed and read.
id=$(doc_id "$WORK/lzma.zip")
out="$(klctl invoke reader_open_document "$(file_json "$WORK/lzma.zip")" invoke reader_archive_text "$(entry_json "$id" notes.txt)")"
check "LZMA zip entry" "$(sed -n 2p <<<"$out" | field 'd["size"], d["content"][:12]')" "(12000, 'lzma packed ')"

# CB7 of CJK-named pages.
out="$(klctl invoke reader_open_document "$(file_json "$WORK/pages.cb7")")"
check "CB7 with CJK page names" "$(field 'd["meta"]["engine"], d["meta"]["pages"]' <<<"$out")" "('comic', 2)"

# A plain .rar is an archive, not a comic.
out="$(klctl invoke reader_open_document "$(file_json "$WORK/plain.rar")" || true)"
check "rar" "$out" '{"err":{"kind":"generic","title":"暂不支持该压缩包格式","message":".rar 解包在后续版本接入；当前支持 CBZ/ZIP/CB7/7z。"}}'
exit $fail
