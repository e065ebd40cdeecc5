#!/usr/bin/env bash
# klctl on the reader views' commands: contents, outline, search, text layer, CSV pages and
# the archive tree. Prints each answer, so the log shows what the pages would get.
set -euo pipefail
KLCTL="$1"
FIX="$2"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
fail=0

file_arg() {  # file_arg PATH EXT
  printf '{"file":{"path":"%s","name":"%s","ext":"%s","size":0,"mtime":0}}' "$1" "$(basename "$1")" "$2"
}
check() {  # check WHAT OUTPUT PATTERN ("*" matches anything; brackets are literal)
  echo "$1: $2" | cut -c1-600
  local pat="${3//[/\\[}"
  pat="${pat//]/\\]}"
  # shellcheck disable=SC2053
  [[ "$2" == $pat ]] || { echo "FAIL $1"; echo "  want: $3"; fail=1; }
}
# open_then PATH EXT NAME JSON-WITHOUT-DOCID: opens the file and runs NAME in the same process;
# prints the second answer.
open_then() {
  local id
  id="$("$KLCTL" invoke reader_open_document "$(file_arg "$1" "$2")" --data-dir "$DATA" |
        sed -n 's/^{"ok":{"docId":"\(d[0-9a-f]*\)".*/\1/p')"
  "$KLCTL" invoke reader_open_document "$(file_arg "$1" "$2")" \
    invoke "$3" "{\"docId\":\"$id\"$4}" --data-dir "$DATA" | tail -1 || true
}

outline="$FIX/pdf/outline.pdf"
out="$(open_then "$outline" pdf reader_doc_toc "")"
check "toc of a PDF with an outline" "$out" '{"ok":[{"title":'*'"page":1,"level":0}'*']}'
out="$(open_then "$outline" pdf reader_doc_auto_toc "")"
check "auto toc of a PDF with an outline" "$out" '{"ok":[{"title":'*'"page":1,"level":0}'*']}'
headings="$FIX/pdf-engine/headings.pdf"
out="$(open_then "$headings" pdf reader_doc_toc "")"
check "toc of a PDF without an outline" "$out" '{"ok":[]}'
out="$(open_then "$headings" pdf reader_doc_auto_toc "")"
check "auto toc of a PDF without an outline (detected headings)" "$out" '{"ok":[{"title":'*'}'*']}'

out="$(open_then "$FIX/reader-views/outline.rs" rs reader_doc_outline "")"
check "outline of a .rs file" "$out" '{"ok":[{"title":"use std::fmt","page":1,"level":0},{"title":"struct Wrapper(u32);","page":3,"level":0},{"title":"struct Point","page":4,"level":0},{"title":"enum Shape","page":5,"level":0},{"title":"fn parse","page":6,"level":0},{"title":"fn max<T>","page":7,"level":0},{"title":"impl Display for Point","page":8,"level":0},{"title":"impl Foo ","page":9,"level":0}]}'

out="$(open_then "$FIX/pdf-engine/hits-600.pdf" pdf reader_search_text ',"query":"falcon"')"
check "search of a PDF with 600 matches" "$out" '{"ok":{"total":500,"truncated":true,"hits":[{"page":1,"rects":[['*'"noTextLayer":false,"cancelled":false}}'
out="$(open_then "$FIX/pdf-engine/letter.pdf" pdf reader_page_text_layout ',"page":4')"
check "text layer of a page past the end" "$out" '{"ok":[]}'
out="$(open_then "$FIX/pdf-engine/letter.pdf" pdf reader_page_text_layout ',"page":1')"
check "text layer of page 1" "$out" '{"ok":[{"text":'*'"rect":['*']}'*']}'

rows="$FIX/reader-views/rows.csv"
id="$("$KLCTL" invoke reader_csv_open "$(file_arg "$rows" csv)" --data-dir "$DATA" | sed -n 's/^{"ok":{"docId":"\(d[0-9a-f]*\)".*/\1/p')"
out="$("$KLCTL" invoke reader_csv_open "$(file_arg "$rows" csv)" \
  invoke reader_csv_page "{\"docId\":\"$id\",\"startRow\":2000,\"maxRows\":2}" --data-dir "$DATA" | tail -1)"
check "CSV page at record 2000" "$out" '{"ok":{"startRow":2000,"rows":[["2000","n 2000"],["2001","n 2001"]],"hasMore":true}}'

out="$(open_then "$FIX/reader-views/parts.zip" zip reader_archive_tree "")"
check "archive tree of a zip" "$out" '{"ok":[{"path":"a.txt","name":"a.txt","size":100},{"path":"big.bin","name":"big.bin","size":200000},{"path":"deflated.bin","name":"deflated.bin","size":200000},{"path":"img/p q.png","name":"p q.png","size":'*'}]}'

exit $fail
