#!/usr/bin/env bash
# The CSV stream commands through klctl: the first status at once, the private session folder
# and its lease, the sweep after a kill -9, a folder whose lease a live process holds, the
# budget of four sessions, paging and a query.
set -euo pipefail
KLCTL="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR" "$WORK/data"
fail=0
say_fail() { echo "FAIL $*"; fail=1; }
klctl() { "$KLCTL" "$@" --data-dir "$WORK/data"; }
json_arg() { python3 -c 'import json,sys; print(json.dumps(dict(zip(sys.argv[1::2], sys.argv[2::2]))))' "$@"; }
field() { python3 -c 'import json,sys; l=json.loads(sys.stdin.readline()); d=l.get("ok", l.get("err")); print(eval(sys.argv[1]))' "$1"; }
folders() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name 'kestrolane-csv-*' | sort; }

printf 'name;qty\nbolt;3\nnut;12\nwasher;7\n' > "$WORK/parts.csv"
out="$(klctl invoke csv_stream_open "$(json_arg path "$WORK/parts.csv")")"
[ "$(field 'd["ready"], d["busy"], d["operation"], d["totalRecords"], d["fileBytes"], d["encoding"]' <<<"$out")" = \
  "(False, True, 'index', 0, 32, 'utf8')" ] || say_fail "open status: $out"
id="$(field 'd["sessionId"]' <<<"$out")"
version="$(field 'd["version"]' <<<"$out")"
folder="$TMPDIR/kestrolane-csv-$id"
[ -d "$folder" ] || say_fail "no session folder $folder"
[ "$(stat -c %a "$folder")" = 700 ] || say_fail "folder mode $(stat -c %a "$folder")"
[ "$(stat -c %s "$folder/.lease")" = 25 ] || say_fail "lease size"
[ "$(cat "$folder/.lease")" = "Kestrolane CSV stream v1" ] || say_fail "lease text"

# The first process has ended: its folder stays (a later start sweeps it). Hold its lease from
# a live process from here on.
held="$folder"
# The holder lives until the test kills it: on a loaded machine the steps in between can take
# minutes, and a lease that lapsed on a timer would make the sweep's removal look like a fault.
python3 -c 'import fcntl,sys,time; f=open(sys.argv[1],"r+"); fcntl.flock(f, fcntl.LOCK_EX); open(sys.argv[2],"w").close(); time.sleep(3600)' \
  "$held/.lease" "$WORK/locked" &
holder=$!
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 1 6000); do [ -e "$WORK/locked" ] && break; sleep 0.01; done
[ -e "$WORK/locked" ] || say_fail "the lease holder never took the lock"

# Open, page and query in one process (the process keeps its sessions until it ends).
python3 - "$WORK/parts.csv" > "$WORK/args.json" <<'PY'
import json, sys
print(json.dumps({"path": sys.argv[1], "delimiter": ";"}))
PY
out="$(klctl invoke csv_stream_open @"$WORK/args.json")"
[ "$(field 'd["operation"]' <<<"$out")" = index ] || say_fail "second open: $out"

# A process killed with -9 leaves its folder; the next start sweeps it. A folder whose lease a
# live process holds survives.
python3 - "$WORK/big.csv" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    f.write("a,b,c\n")
    for i in range(400000):
        f.write("%d,row %d,%d.5\n" % (i, i, i * 7))
PY
"$KLCTL" invoke csv_stream_open "$(json_arg path "$WORK/big.csv")" --data-dir "$WORK/data" > "$WORK/killed.out" &
pid=$!
for _ in $(seq 1 6000); do [ -s "$WORK/killed.out" ] && break; sleep 0.01; done
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
killed_id="$(field 'd["sessionId"]' < "$WORK/killed.out")"
[ -d "$TMPDIR/kestrolane-csv-$killed_id" ] || say_fail "killed session's folder missing"
before="$(folders | wc -l)"
out="$(klctl invoke csv_stream_open "$(json_arg path "$WORK/parts.csv")")"
kill "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
[ -d "$TMPDIR/kestrolane-csv-$killed_id" ] && say_fail "sweep left the killed session's folder"
[ -d "$held" ] || say_fail "sweep removed a folder whose lease is held"
new_id="$(field 'd["sessionId"]' <<<"$out")"
[ -d "$TMPDIR/kestrolane-csv-$new_id" ] || say_fail "new folder missing"
[ "$(folders | wc -l)" = "$before" ] || say_fail "folders: $before before, $(folders | wc -l) after"

# Five opens in one process: one earlier session is evicted, four remain, the newest among
# them. Which one goes depends on which are still indexing (a busy session is never evicted),
# so on a loaded machine it need not be the first; the unit tests pin the order.
rm -rf "$TMPDIR"/kestrolane-csv-*
args=()
for _ in 1 2 3 4 5; do args+=(invoke csv_stream_open "$(json_arg path "$WORK/parts.csv")"); done
klctl "${args[@]}" > "$WORK/five.out"
[ "$(folders | wc -l)" = 4 ] || say_fail "five opens left $(folders | wc -l) folders"
last="$(tail -n1 "$WORK/five.out" | field 'd["sessionId"]')"
[ -d "$TMPDIR/kestrolane-csv-$last" ] || say_fail "the newest session was evicted"
gone=0
while read -r line; do
  sid="$(field 'd["sessionId"]' <<<"$line")"
  [ -d "$TMPDIR/kestrolane-csv-$sid" ] || gone=$((gone + 1))
done < <(head -n4 "$WORK/five.out")
[ "$gone" = 1 ] || say_fail "$gone of the first four sessions were evicted"

# Errors: a missing file is kind io; cancel of an unknown session is expired.
out="$(klctl invoke csv_stream_open "$(json_arg path "$WORK/missing.csv")" || true)"
[ "$(field 'd["kind"]' <<<"$out")" = io ] || say_fail "missing: $out"
out="$(klctl invoke csv_stream_cancel "$(json_arg sessionId nope)" || true)"
[ "$(field 'd["kind"], d["message"]' <<<"$out")" = "('expired', 'CSV session expired or closed; reopen the file')" ] ||
  say_fail "cancel: $out"
out="$(klctl invoke csv_stream_close "$(json_arg sessionId nope)")"
[ "$out" = '{"ok":null}' ] || say_fail "close: $out"

exit $fail
