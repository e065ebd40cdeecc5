#!/usr/bin/env bash
# klctl on the reading records: what the pages get, and what sqlite3 finds in reader.db.
set -euo pipefail
KLCTL="$1"
FIX="$2"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
DB="$DATA/data/reader.db"
fail=0
check() {  # check WHAT OUTPUT PATTERN (a glob: brackets escaped)
  echo "$1: $2"
  case "$2" in $3) ;; *) echo "FAIL $1"; echo "  want: $3"; fail=1 ;; esac
}
progress() {  # progress PATH LAST_OPENED
  printf '{"progress":{"path":"%s","position":7,"size":10,"mtime":1,"lastOpened":%s,"percent":40}}' "$1" "$2"
}

out="$("$KLCTL" invoke reader_save_progress "$(progress /books/a.pdf 1)" \
                invoke reader_save_progress "$(progress /books/a.pdf 2)" --data-dir "$DATA")"
check "two saves" "$out" '{"event":"reader://progress-changed","payload":"/books/a.pdf","target":null}
{"ok":null}
{"event":"reader://progress-changed","payload":"/books/a.pdf","target":null}
{"ok":null}'
check "one row" "$(sqlite3 "$DB" "SELECT path, last_opened FROM reading_progress")" '/books/a.pdf|2'

out="$("$KLCTL" invoke reader_save_progress "$(progress book.zip::a.pdf 3)" --data-dir "$DATA" || true)"
check "member refused" "$out" '{"err":{"kind":"generic","title":"无法打开该文件","message":"压缩包内的文件不记进度 / 书签 / 标注 / 摘录"}}'

sqlite3 "$DB" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99)
  INSERT INTO reading_progress SELECT printf('/books/%03d.pdf', i), 0, 1, 1, 100 + i, 0 FROM n"
out="$("$KLCTL" invoke reader_recent_files '{"limit":1000}' --data-dir "$DATA")"
count=$(echo "$out" | python3 -c 'import json,sys; a=json.loads(sys.stdin.read())["ok"]; print(len(a), a[0]["path"], a[-1]["path"], all(a[i]["lastOpened"] >= a[i+1]["lastOpened"] for i in range(len(a)-1)))')
check "recent files, limit 1000" "$count" '50 /books/099.pdf /books/050.pdf True'

today=$(date -u +%F); before=$(date -u -d '-3 days' +%F); tomorrow=$(date -u -d '+1 day' +%F)
out="$("$KLCTL" invoke reader_add_reading_time "{\"seconds\":3600,\"day\":\"$before\"}" \
                invoke reader_add_reading_time "{\"seconds\":1800,\"day\":\"$today\"}" \
                invoke reader_reading_stats --data-dir "$DATA" | tail -1)"
check "statistics" "$out" '{"ok":{"totalMinutes":90,"finishedCount":0,"inProgressCount":1,"monthMinutes":*,"weekMinutes":90,"avgSessionMinutes":45,"weekHours":\[0.0,0.0,0.0,1.0,0.0,0.0,0.5\]}}'
out="$("$KLCTL" invoke reader_add_reading_time "{\"seconds\":720,\"day\":\"$tomorrow\"}" \
                invoke reader_reading_stats --data-dir "$DATA" | tail -1)"
check "a later UTC day moves the window" "$out" '{"ok":{"totalMinutes":102,*"weekMinutes":102,"avgSessionMinutes":34,"weekHours":\[0.0,0.0,1.0,0.0,0.0,0.5,0.2\]}}'

out="$("$KLCTL" invoke reader_add_annotation '{"annotation":{"path":"/books/a.pdf","engine":"pdf","position":3,"color":"Pink","quote":"q","note":"n"}}' --data-dir "$DATA")"
check "annotation Pink" "$out" '{"ok":{"id":"an-*","path":"/books/a.pdf","engine":"pdf","position":3,"color":"yellow","quote":"q","note":"n","rects":null,"anchor":null,"createdAt":*}}'
check "annotation payload" "$(sqlite3 "$DB" "SELECT payload FROM annotation")" '{"color":"yellow","quote":"q","note":"n"}'
id=$(sqlite3 "$DB" "SELECT id FROM annotation")
"$KLCTL" invoke reader_update_annotation "{\"id\":\"$id\",\"color\":\"pink\"}" --data-dir "$DATA" >/dev/null
check "update without a note" "$(sqlite3 "$DB" "SELECT payload FROM annotation")" '{"color":"pink","quote":"q","note":null}'

out="$("$KLCTL" invoke reader_thumb_for_path '{"path":"/etc/hostname.txt"}' --data-dir "$DATA")"
check "thumbnail of a text" "$out" '{"ok":null}'
pdf="$FIX/pdf/three-pages.pdf"
if [ -f "$pdf" ]; then
  id=$(printf '%s' "$pdf" | python3 -c 'import sys
h=0xcbf29ce484222325
for b in sys.stdin.buffer.read(): h=((h^b)*0x100000001b3)&0xffffffffffffffff
print("d%016x"%h)')
  v=$(( $(stat -c %Y "$pdf") * 1000 + 10#$(stat -c %y "$pdf" | sed 's/.*\.\([0-9]\{3\}\).*/\1/') ))
  out="$("$KLCTL" invoke reader_thumb_for_path "{\"path\":\"$pdf\"}" --data-dir "$DATA")"
  check "thumbnail of a PDF" "$out" "{\"ok\":\"tl://localhost/doc/$id/thumb/1?v=$v\"}"
fi
check "integrity" "$(sqlite3 "$DB" "PRAGMA integrity_check")" 'ok'
exit $fail
