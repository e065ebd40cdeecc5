#!/usr/bin/env bash
# klctl on text documents: Markdown contents, the 8 MiB cut, the 2 GiB refusal of a sparse file
# that is never read, a FIFO that answers at once, and a CSV table. Prints each answer.
set -euo pipefail
KLCTL="$1"
DATA="$(mktemp -d)"
WORK="$(mktemp -d)"
trap 'rm -rf "$DATA" "$WORK"' EXIT
fail=0

file_arg() {  # file_arg PATH EXT
  printf '{"file":{"path":"%s","name":"%s","ext":"%s","size":0,"mtime":0}}' "$1" "$(basename "$1")" "$2"
}
check() {  # check WHAT OUTPUT PATTERN
  echo "$1: ${2:0:400}"
  case "$2" in $3) ;; *) echo "FAIL $1"; echo "  want: $3"; fail=1 ;; esac
}

printf '# Title\n\nintro\n## Part\n### Sub\n#### Deep\n##### too deep\n' > "$WORK/notes.md"
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$WORK/notes.md" md)" --data-dir "$DATA")"
check "open notes.md" "$out" '{"ok":{"docId":"d'*'"engine":"markdown","kind":"text","pages":1,'*'"hasToc":true,'*'"encoding":"windows-1252","confidence":0.9'*'"lineEnding":"lf"'*
# The contents themselves (levels 0, 0, 1, 2) come from reader_doc_toc, which the reader
# commands add; the engine's own test checks markdown_toc.

# 8 MiB + 1 byte: cut at the last line feed with the note.
python3 - "$WORK/big.txt" <<'PY'
import sys
line = b"0123456789abcdef" * 4 + b"\n"   # 65 bytes
data = line * (8388609 // len(line) + 1)
open(sys.argv[1], "wb").write(data[:8388609])
PY
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$WORK/big.txt" txt)" --data-dir "$DATA")"
check "open 8 MiB + 1" "$out" '*'"0123456789abcdef\\\\n\\\\n……（文件过大，仅加载前 8MB）\""*'"truncated":true'*

# A sparse file of 2 GiB + 1 byte: refused from its size, never read.
truncate -s 2147483649 "$WORK/huge.log"
start=$(date +%s%N)
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$WORK/huge.log" log)" --data-dir "$DATA" || true)"
check "open 2 GiB + 1" "$out" '{"err":{"kind":"generic","title":"无法打开该文件","message":"文件过大（2048 MB），超出只读预览上限（2 GB）"}}'

# A FIFO answers at once with an error (a read would block forever).
mkfifo "$WORK/pipe.txt"
out="$(timeout 20 "$KLCTL" invoke reader_open_document "$(file_arg "$WORK/pipe.txt" txt)" --data-dir "$DATA" || true)"
check "open a FIFO" "$out" '{"err":{"kind":"generic","title":"无法打开该文件","message":"'*'"}}'

printf 'a,b\n1,"x,y"\n' > "$WORK/t.csv"
out="$("$KLCTL" invoke reader_open_document "$(file_arg "$WORK/t.csv" csv)" --data-dir "$DATA")"
check "open t.csv" "$out" '{"ok":{"docId":"d'*'"engine":"csv","kind":"text","pages":1,'*'"hasToc":false,'*

exit $fail
