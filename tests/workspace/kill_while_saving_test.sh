#!/usr/bin/env bash
# A klctl process saves one target 1,000 times in a loop (two contents in turn, half a
# megabyte each) and is killed with SIGKILL at a random moment; ten rounds. While it runs a
# reader keeps reading the target, and after each kill the target is looked at again: every
# read finds the old file or one of the new ones whole, never a mix or a cut. A temporary left
# by the killed write is cleared by the next save to that target, so none older than the last
# kill survives.
set -euo pipefail
KLCTL="$1"
WORK="$(mktemp -d)"
trap 'kill -9 $(jobs -p) 2>/dev/null || true; rm -rf "$WORK"' EXIT
DATA="$WORK/data"
mkdir -p "$DATA" "$WORK/out"
TARGET="$WORK/out/target.txt"
fail=0
say_fail() { echo "FAIL $*"; fail=1; }

python3 - "$WORK" "$TARGET" <<'PY'
import json, sys
work, target = sys.argv[1], sys.argv[2]
for name, ch in (("a", "A"), ("b", "B")):
    content = (ch * 1023 + "\n") * 512
    json.dump({"path": target, "content": content, "encoding": "utf8", "eol": "lf",
               "sourcePath": work + "/source.txt", "overwrite": True}, open(f"{work}/{name}.json", "w"))
    open(f"{work}/{name}.expected", "w").write(content)
open(f"{work}/old.expected", "w").write("the old file\n")
PY
cp "$WORK/old.expected" "$TARGET"

args=()
for i in $(seq 1 500); do args+=(invoke save_text_as "@$WORK/a.json" invoke save_text_as "@$WORK/b.json"); done

# Reads the target until told to stop; prints how many reads it made and any bad one.
cat > "$WORK/reader.py" <<'PY'
import os, sys, time
target, work, stop = sys.argv[1], sys.argv[2], sys.argv[3]
good = {open(f"{work}/{n}.expected", "rb").read() for n in ("old", "a", "b")}
reads = bad = 0
while not os.path.exists(stop):
    try:
        data = open(target, "rb").read()
    except FileNotFoundError:
        bad += 1
        continue
    reads += 1
    if data not in good:
        bad += 1
        print(f"partial read of {len(data)} bytes", file=sys.stderr)
print(reads, bad)
PY

for round in $(seq 1 10); do
  rm -f "$WORK/stop"
  python3 "$WORK/reader.py" "$TARGET" "$WORK" "$WORK/stop" > "$WORK/reader.out" &
  reader=$!
  "$KLCTL" "${args[@]}" --data-dir "$DATA" > /dev/null 2>&1 &
  saver=$!
  sleep "0.$(( (RANDOM % 9) + 1 ))$(( RANDOM % 10 ))"
  kill -9 "$saver" 2>/dev/null || true
  wait "$saver" 2>/dev/null || true
  touch "$WORK/stop"
  wait "$reader"
  read -r reads bad < "$WORK/reader.out"
  [ "$bad" = 0 ] || say_fail "round $round: $bad bad reads of $reads"
  python3 - "$TARGET" "$WORK" <<'PY' || say_fail "round $round: target not whole after the kill"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data in {open(f"{sys.argv[2]}/{n}.expected", "rb").read() for n in ("old", "a", "b")} else 1)
PY
  # At most the one temporary of the write the kill interrupted.
  temps=$(find "$WORK/out" -name '.target.txt.*.smtmp' | wc -l)
  [ "$temps" -le 1 ] || say_fail "round $round: $temps temporaries"
done

# One more save clears what the last kill left.
"$KLCTL" invoke save_text_as "@$WORK/a.json" --data-dir "$DATA" > /dev/null
cmp -s "$TARGET" "$WORK/a.expected" || say_fail "final save"
left=$(find "$WORK/out" -name '*.smtmp' | wc -l)
[ "$left" = 0 ] || say_fail "$left temporaries left after the final save"
exit $fail
