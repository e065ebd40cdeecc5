#!/usr/bin/env bash
# The probe's commands through klctl on files made here: a 300 MB log against sed, tail and
# wc -l; CRLF, UTF-16 LE and GB18030 twins; the 8 MiB budget; searches against ripgrep.
set -euo pipefail
KLCTL="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data"
mkdir -p "$DATA"
fail=0
say_fail() { echo "FAIL $*"; fail=1; }
klctl() { "$KLCTL" "$@" --data-dir "$DATA"; }
klctlw() { "$KLCTL" "$@" --data-dir "$DATA" --wait-jobs; }
# answers FILE: the "ok" values of klctl's output, one JSON per line (events left out)
answers() { python3 -c '
import json, sys
for l in sys.stdin:
    d = json.loads(l)
    if "ok" in d or "err" in d: print(json.dumps(d.get("ok", d.get("err")), ensure_ascii=False))'; }
# lines_of: the "lines" of a LineWindow answer joined as a file would hold them
lines_of() { python3 -c '
import json, sys
d = json.loads(sys.stdin.readline())
sys.stdout.write("".join(l + "\n" for l in d["lines"]))'; }

LOG="$WORK/log.txt"
python3 "$HERE/gen_probe_corpus.py" "$LOG" 300 --block 30
total="$(wc -l < "$LOG")"
mid=$((total / 2))
out="$(klctlw invoke probe_build_index "{\"path\":\"$LOG\"}" \
  invoke probe_range "{\"path\":\"$LOG\",\"startLine\":1,\"lines\":500}" \
  invoke probe_range "{\"path\":\"$LOG\",\"startLine\":$mid,\"lines\":1000}" \
  invoke probe_range "{\"path\":\"$LOG\",\"startLine\":$((total - 99)),\"lines\":1000}" \
  invoke probe_tail "{\"path\":\"$LOG\",\"lines\":1000}" \
  invoke probe_meta "{\"path\":\"$LOG\"}" | answers)"
cmp -s <(sed -n 2p <<<"$out" | lines_of) <(sed -n '1,500p' "$LOG") || say_fail "range at the start"
cmp -s <(sed -n 3p <<<"$out" | lines_of) <(sed -n "${mid},$((mid + 999))p" "$LOG") || say_fail "range in the middle"
cmp -s <(sed -n 4p <<<"$out" | lines_of) <(sed -n "$((total - 99)),${total}p" "$LOG") || say_fail "range at the end"
cmp -s <(sed -n 5p <<<"$out" | lines_of) <(tail -n 1000 "$LOG") || say_fail "tail"
[ "$(sed -n 5p <<<"$out" | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["startLine"], d["nextLine"])')" = \
  "$((total - 999)) $((total + 1))" ] || say_fail "tail line numbers"
[ "$(sed -n 6p <<<"$out" | python3 -c 'import json,sys; print(json.load(sys.stdin)["totalLines"])')" = "$total" ] ||
  say_fail "totalLines $(sed -n 6p <<<"$out") against wc -l $total"
# Without a final line feed the last line counts too.
printf 'a\nb' > "$WORK/nofinal.txt"
[ "$(klctlw invoke probe_build_index "{\"path\":\"$WORK/nofinal.txt\"}" invoke probe_meta "{\"path\":\"$WORK/nofinal.txt\"}" |
  answers | sed -n 2p | python3 -c 'import json,sys; print(json.load(sys.stdin)["totalLines"])')" = 2 ] || say_fail "no final LF"

# CRLF: range reads keep the CR, the editor window drops it.
SMALL="$WORK/small.txt"
python3 "$HERE/gen_probe_corpus.py" "$SMALL" 3 --crlf
out="$(klctl invoke probe_range "{\"path\":\"$WORK/small.txt\",\"startLine\":100,\"lines\":50}" \
  invoke probe_window "{\"path\":\"$WORK/small.txt\",\"startLine\":100,\"lines\":50}" | answers)"
cmp -s <(sed -n 1p <<<"$out" | lines_of) <(sed -n '100,149p' "$SMALL") || say_fail "CRLF range"
cmp -s <(sed -n 2p <<<"$out" | python3 -c 'import json,sys; sys.stdout.write(json.load(sys.stdin)["text"])') \
  <(sed -n '100,149p' "$SMALL" | tr -d '\r') || say_fail "CRLF window"

# UTF-16 LE (with its mark) and GB18030 read as the UTF-8 lines.
python3 - "$SMALL" "$WORK" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8", newline="").read().replace("\r\n", "\n")
open(sys.argv[2] + "/u8.txt", "w", encoding="utf-8", newline="").write(text)
open(sys.argv[2] + "/u16.txt", "w", encoding="utf-16", newline="").write(text)
open(sys.argv[2] + "/gb.txt", "w", encoding="gb18030", newline="").write(text)
PY
for f in u16 gb; do
  enc=""; [ "$f" = gb ] && enc=',"encoding":"gbk"'
  got="$(klctl invoke probe_range "{\"path\":\"$WORK/$f.txt\",\"startLine\":200,\"lines\":300$enc}" | answers | lines_of)"
  cmp -s <(printf '%s\n' "$got") <(sed -n '200,499p' "$WORK/u8.txt") || say_fail "$f range"
  got="$(klctl invoke probe_tail "{\"path\":\"$WORK/$f.txt\",\"lines\":100$enc}" | answers | lines_of)"
  cmp -s <(printf '%s\n' "$got") <(tail -n 100 "$WORK/u8.txt") || say_fail "$f tail"
done

# One line of 9 MiB: the read budget.
python3 -c 'import sys; open(sys.argv[1], "w").write("x" * (9 * 1048576) + "\n")' "$WORK/wide.txt"
out="$(klctl invoke probe_range "{\"path\":\"$WORK/wide.txt\"}" | answers || true)"
[ "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["message"])' "$out")" = "读取失败：单行或返回文本超过 8 MiB 读取预算" ] ||
  say_fail "9 MiB line: $out"

# Searches against ripgrep on the UTF-8 copy; the UTF-16 and GB18030 copies give the same lines.
if command -v rg >/dev/null; then
  search() {  # FILE ENCODING PATTERN IS-REGEX CASE-SENSITIVE -> hit lines, then the totals
    local args
    args="$(python3 -c 'import json,sys; a={"path":sys.argv[1],"pattern":sys.argv[3],"isRegex":sys.argv[4]=="1","caseSensitive":sys.argv[5]=="1"}
if sys.argv[2]: a["encoding"]=sys.argv[2]
print(json.dumps(a))' "$@")"
    klctl invoke probe_search "$args" | python3 -c '
import json, sys
hits, final = [], None
for l in sys.stdin:
    d = json.loads(l)
    if d.get("event") == "sm://probe-search-progress":
        p = d["payload"]; hits += [h["line"] for h in p["hits"]]
        if p["done"]: final = p
print(" ".join(map(str, hits)))
print(final["hitLines"], final["totalMatches"], final["error"])'
  }
  # mode (F literal, i case-insensitive literal, R regex) and pattern
  for spec in 'F|NEEDLE-Ω7' 'F|请求 完成' 'i|STRAßE ÄÖÜ' 'i|ΩMEGA BETA' 'R|\d{4}-\d{2}-1\d W' 'R|[😀𝔘]\S+ tab'; do
    mode="${spec%%|*}"; pat="${spec#*|}"
    case "$mode" in F) flags=(-F); regex=0; cs=1 ;; i) flags=(-F -i); regex=0; cs=0 ;; R) flags=(); regex=1; cs=1 ;; esac
    want_lines="$(rg -n --no-heading "${flags[@]}" -- "$pat" "$WORK/u8.txt" | cut -d: -f1 | head -n 2000 | tr '\n' ' ' | sed 's/ $//' || true)"
    want_count="$(rg -c "${flags[@]}" -- "$pat" "$WORK/u8.txt" || echo 0)"
    want_total="$(rg -o "${flags[@]}" -- "$pat" "$WORK/u8.txt" | wc -l || true)"
    for f in u8 u16 gb; do
      enc=""; [ "$f" = gb ] && enc=gbk
      got="$(search "$WORK/$f.txt" "$enc" "$pat" "$regex" "$cs")"
      [ "$(sed -n 1p <<<"$got")" = "$want_lines" ] || say_fail "search $pat in $f: lines differ"
      [ "$(sed -n 2p <<<"$got")" = "$want_count $want_total None" ] ||
        say_fail "search $pat in $f: $(sed -n 2p <<<"$got") against rg $want_count $want_total"
    done
  done
else
  echo "SKIP ripgrep comparisons: rg is not installed (scripts/install-deps installs it)"
fi

# probe_open answers head and tail in one call.
out="$(klctl invoke probe_open "{\"path\":\"$LOG\",\"lines\":5}" | answers)"
[ "$(python3 -c 'import json,sys; d=json.loads(sys.argv[1]); print(len(d["head"]["lines"]), len(d["tail"]["lines"]), d["headError"], d["tailError"])' "$out")" = "5 5 None None" ] ||
  say_fail "probe_open"

[ "$fail" = 0 ] && echo "probe klctl: all passed"
exit "$fail"
