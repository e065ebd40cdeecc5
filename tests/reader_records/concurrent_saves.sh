#!/usr/bin/env bash
# Twenty klctl processes save the progress of twenty files into one data folder at the same
# time, first into a folder without reader.db (all of them create it), then again into the
# existing database: every row must be there and the database must be intact.
# A process that waited on the others' locks past the busy timeout while it opened the store
# works in memory, as specified, and says so on stderr ("内存模式"): its row is the only one
# allowed to be missing, and never silently.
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
  local failed=0 memory=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  for i in $(seq 1 20); do
    if ! grep -q '^{"ok":null}$' "$WORK/out-$round-$i" || ! grep -q 'reader://progress-changed' "$WORK/out-$round-$i"; then
      echo "round $round process $i:"; cat "$WORK/out-$round-$i" "$WORK/err-$round-$i"; failed=1
    fi
    if grep -q '本次进度/书签不落盘（内存模式）' "$WORK/err-$round-$i"; then
      memory=$((memory + 1))
      echo "round $round process $i worked in memory: $(cat "$WORK/err-$round-$i")"
    fi
  done
  # Most of them must have reached the file.
  ((memory < 10)) || { echo "round $round: $memory of 20 in memory"; failed=1; }
  in_memory=$((in_memory + memory))
  return $failed
}

in_memory=0
run_round 1
run_round 2
DB="$WORK/data/reader.db"
rows=$(/usr/bin/sqlite3 "$DB" "SELECT COUNT(*) FROM reading_progress")
check=$(/usr/bin/sqlite3 "$DB" "PRAGMA integrity_check")
echo "rows=$rows in_memory=$in_memory integrity=$check"
[ "$rows" = $((40 - in_memory)) ] && [ "$check" = ok ]
