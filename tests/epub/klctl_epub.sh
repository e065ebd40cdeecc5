#!/usr/bin/env bash
# klctl on generated books: the answers the pages get when they open an EPUB, ask for its
# chapters and load a chapter through the resource route.
set -euo pipefail
KLCTL="$1"
FIX="$2/epub"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
fail=0

file_arg() {  # file_arg PATH
  printf '{"file":{"path":"%s","name":"%s","ext":"epub","size":0,"mtime":0}}' "$1" "$(basename "$1")"
}
check() {  # check WHAT OUTPUT PATTERN
  echo "$1: $2"
  case "$2" in $3) ;; *) echo "FAIL $1"; echo "  want: $3"; fail=1 ;; esac
}

nav="$FIX/nav.epub"
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$nav")" --data-dir "$DATA")"
check "open nav.epub" "$out" '{"ok":{"docId":"d'*'","meta":{'*'"engine":"epub","kind":"reflow","pages":4,"title":"The Nav & Book","hasToc":true,'*
id="$(printf '%s' "$out" | sed -n 's/^{"ok":{"docId":"\(d[0-9a-f]*\)".*/\1/p')"
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$nav")" \
  invoke reader_reflow_manifest "{\"docId\":\"$id\"}" --data-dir "$DATA" | tail -n 1)"
check "reflow manifest" "$out" '{"ok":\[{"href":"OEBPS/Text/c1.xhtml","title":"Chapter One & Intro"},{"href":"OEBPS/Text/c2.xhtml","title":"Chapter Two"},{"href":"OEBPS/Text/c3.xhtml","title":"c3"},{"href":"OEBPS/Text/c4.xhtml","title":"Chapter Four"}]}'

# A chapter through the resource route, and the SVG cover as the thumbnail, typed as a picture.
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$nav")" \
  fetch "tl://localhost/doc/$id/res/OEBPS/Text/c1.xhtml" --out "$DATA/c1.xhtml" --data-dir "$DATA" | tail -n 1)"
check "fetch a chapter" "$out" '{"ok":{'*'"mime":"application/xhtml+xml"'*'"status":200}}'
grep -q "Tom &amp; Jerry" "$DATA/c1.xhtml" || { echo "FAIL chapter bytes"; fail=1; }
svg="$FIX/svg-cover.epub"
sid="$("$KLCTL" invoke reader_open_document "$(file_arg "$svg")" --data-dir "$DATA" | sed -n 's/^{"ok":{"docId":"\(d[0-9a-f]*\)".*/\1/p')"
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$svg")" \
  fetch "tl://localhost/doc/$sid/thumb/1" --out "$DATA/cover.svg" --data-dir "$DATA" | tail -n 1)"
check "svg cover thumbnail" "$out" '{"ok":{'*'"mime":"image/svg+xml"'*'"status":200}}'

out="$("$KLCTL" invoke reader_open_document "$(file_arg "$FIX/fixed.epub")" --data-dir "$DATA" || true)"
check "open fixed.epub" "$out" '{"err":{"kind":"unsupported-layout","title":"暂不支持固定版式的电子书","message":"这份 EPUB 是固定版式'*'"}}'
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$FIX/encrypted.epub")" --data-dir "$DATA" || true)"
check "open encrypted.epub" "$out" '{"err":{"kind":"encrypted-archive","title":"暂不支持带 DRM 的电子书","message":"该 EPUB 含加密条目。Kestrolane 不存储、不破解 DRM 密钥；可改用无 DRM 的正版副本。"}}'
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$FIX/bad-path.epub")" --data-dir "$DATA" || true)"
check "open bad-path.epub" "$out" '{"err":{"kind":"generic","title":"无法打开该文件","message":"EPUB 根清单路径非法"}}'

exit $fail
