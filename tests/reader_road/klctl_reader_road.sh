#!/usr/bin/env bash
# klctl on the reader road: opening PDFs, the error records, page and thumbnail addresses.
# Prints each answer, so the log shows what the pages would get.
set -euo pipefail
KLCTL="$1"
FIX="$2"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
fail=0

file_arg() {  # file_arg PATH EXT
  printf '{"file":{"path":"%s","name":"%s","ext":"%s","size":0,"mtime":0}}' "$1" "$(basename "$1")" "$2"
}
check() {  # check WHAT OUTPUT PATTERN
  echo "$1: $2"
  case "$2" in $3) ;; *) echo "FAIL $1"; echo "  want: $3"; fail=1 ;; esac
}

three="$FIX/pdf/three-pages.pdf"
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$three" pdf)" --data-dir "$DATA")"
check "open three-pages.pdf" "$out" '{"ok":{"docId":"d'*'","meta":{'*'"engine":"pdf","kind":"bitmap","pages":3,'*'"text":null,"error":null}}}'

missing="$FIX/reader-road/no-such.pdf"
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$missing" pdf)" --data-dir "$DATA" || true)"
check "open a missing file" "$out" "{\"err\":{\"kind\":\"generic\",\"title\":\"文件不存在\",\"message\":\"文件不存在：$missing\"}}"

out="$("$KLCTL" invoke reader_open_document "$(file_arg "$FIX/reader-road/garbage.pdf" pdf)" --data-dir "$DATA" || true)"
check "open garbage.pdf" "$out" '{"err":{"kind":"generic","title":"无法打开该文件","message":"'*'"}}'
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$FIX/reader-road/garbage.bin" bin)" --data-dir "$DATA" || true)"
check "open garbage.bin" "$out" '{"err":{"kind":"generic","title":"无法打开该文件","message":"暂不支持该格式：bin"}}'

# Page 5 of ten at zoom 150.9, then its neighbours' addresses (already rendered by the prefetch)
# and a thumbnail, all in one process so the document stays registered.
ten="$FIX/reader-road/ten-pages.pdf"
id="$("$KLCTL" invoke reader_open_document "$(file_arg "$ten" pdf)" --data-dir "$DATA" | sed -n 's/^{"ok":{"docId":"\(d[0-9a-f]*\)".*/\1/p')"
v=$(( $(stat -c %Y "$ten") * 1000 + 10#$(stat -c %y "$ten" | sed 's/.*\.\([0-9]\{3\}\).*/\1/') ))
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$ten" pdf)" \
  invoke reader_page_url "{\"docId\":\"$id\",\"page\":5,\"zoom\":150.9}" \
  invoke reader_page_thumbnail "{\"docId\":\"$id\",\"page\":3}" \
  invoke reader_page_url "{\"docId\":\"$id\",\"page\":5,\"zoom\":1e9}" --data-dir "$DATA" || true)"
echo "$out"
[ "$(sed -n 2p <<<"$out")" = "{\"ok\":\"tl://localhost/doc/$id/page/5?zoom=150.9&v=$v\"}" ] || { echo "FAIL page url"; fail=1; }
[ "$(sed -n 3p <<<"$out")" = "{\"ok\":\"tl://localhost/doc/$id/thumb/3?v=$v\"}" ] || { echo "FAIL thumbnail url"; fail=1; }
case "$(sed -n 4p <<<"$out")" in *'超过单次渲染上限'*) ;; *) echo "FAIL oversized zoom"; fail=1 ;; esac

exit $fail
