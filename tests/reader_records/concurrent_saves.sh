#!/usr/bin/env bash
# Twenty klctl processes save the progress of twenty files into one data folder at the same
# time, first into a folder without reader.db (all of them create it), then again into the
# existing database: every row must be there and the database must be intact.
set -euo pipefail
KLCTL=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

run_round() {
  local round=$1
  local pids=()
  for i in $(seq 1 20); do
    "$KLCTL" invoke reader_save_progress \
      "{\"progress\":{\"path\":\"/books/r$round-$i.pdf\",\"position\":$i,\"size\":1,\"mtime\":2,\"lastOpened\":$i,\"percent\":50}}" \
      --data-dir "$WORK" >"$WORK/out-$round-$i" 2>"$WORK/err-$round-$i" &
    pids+=($!)
  done
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  for i in $(seq 1 20); do
    if ! grep -q '^{"ok":null}$' "$WORK/out-$round-$i" || ! grep -q 'reader://progress-changed' "$WORK/out-$round-$i"; then
      echo "round $round process $i:"; cat "$WORK/out-$round-$i" "$WORK/err-$round-$i"; failed=1
    fi
  done
  return $failed
}

run_round 1
run_round 2
DB="$WORK/data/reader.db"
rows=$(/usr/bin/sqlite3 "$DB" "SELECT COUNT(*) FROM reading_progress")
check=$(/usr/bin/sqlite3 "$DB" "PRAGMA integrity_check")
echo "rows=$rows integrity=$check"
[ "$rows" = 40 ] && [ "$check" = ok ]
