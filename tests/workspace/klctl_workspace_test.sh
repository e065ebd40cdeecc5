#!/usr/bin/env bash
# The workspace's file and tab commands through klctl, on files made here: a GBK text, mixed
# line endings, a FIFO, a sparse file of 2 GiB + 1, the forced probe mode, fingerprints of
# the tier cache, a 200 MB tab round trip, and the real encoding samples when present.
set -euo pipefail
KLCTL="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data"
mkdir -p "$DATA"
fail=0
say_fail() { echo "FAIL $*"; fail=1; }

klctl() { "$KLCTL" "$@" --data-dir "$DATA"; }
json_arg() { python3 -c 'import json,sys; print(json.dumps(dict(zip(sys.argv[1::2], sys.argv[2::2]))))' "$@"; }
# field FILE-OF-JSON-LINE EXPR: a Python expression over d (the "ok" or "err" value)
field() { python3 -c 'import json,sys; l=json.loads(sys.stdin.readline()); d=l.get("ok", l.get("err")); print(eval(sys.argv[1]))' "$1"; }

# GBK text with CRLF endings.
printf '\xd6\xd0\xce\xc4\r\n\xb2\xe2\xca\xd4\r\n' > "$WORK/gbk.txt"
out="$(klctl invoke open_file "$(json_arg path "$WORK/gbk.txt")")"
[ "$(field 'd["encoding"], d["lineEnding"], d["eolProfile"]["counts"], d["content"]' <<<"$out")" = \
  "('gbk', 'crlf', {'lf': 0, 'crlf': 2, 'cr': 0}, '中文\r\n测试\r\n')" ] || say_fail "open gbk: $out"
out="$(klctl invoke reload_file "$(json_arg path "$WORK/gbk.txt" encoding utf8)" invoke reload_file "$(json_arg path "$WORK/gbk.txt" encoding gbk)")"
[ "$(head -n1 <<<"$out" | field 'd["decodedLosslessly"], "\ufffd" in d["content"]')" = "(False, True)" ] || say_fail "reload utf8: $out"
[ "$(tail -n1 <<<"$out" | field 'd["decodedLosslessly"], d["content"]')" = "(True, '中文\r\n测试\r\n')" ] || say_fail "reload gbk: $out"

# Mixed CRLF/LF with a lone final CR.
printf 'a\r\nb\nc\r\nd\r' > "$WORK/mixed.txt"
out="$(klctl invoke open_file "$(json_arg path "$WORK/mixed.txt")")"
[ "$(field 'd["eolProfile"]' <<<"$out")" = \
  "{'dominant': 'crlf', 'counts': {'lf': 1, 'crlf': 2, 'cr': 1}, 'minority': [{'line': 2, 'kind': 'lf'}, {'line': 4, 'kind': 'cr'}], 'minorityTotal': 2, 'mixed': True}" ] ||
  say_fail "mixed: $out"

# A FIFO is refused at once (a read would wait forever for a writer).
mkfifo "$WORK/fifo"
out="$(timeout 10 "$KLCTL" invoke open_file "$(json_arg path "$WORK/fifo")" --data-dir "$DATA" || true)"
[ "$(field 'd["message"]' <<<"$out")" = "这不是普通文件（管道、套接字或设备），不能按文本打开" ] || say_fail "fifo: $out"

# A folder.
out="$(klctl invoke open_file "$(json_arg path "$WORK")" || true)"
[ "$(field 'd["kind"], d["message"]' <<<"$out")" = "('unsupported', '这是一个文件夹，不是文本文件')" ] || say_fail "folder: $out"

# A sparse file of 2 GiB + 1 with forceEditor: the 2 GB message, and not one byte read from it.
truncate -s 2147483649 "$WORK/sparse.bin"
out="$(strace -f -qq -e trace=openat,read,pread64 -o "$WORK/strace.log" "$KLCTL" invoke open_file \
  "$(python3 -c 'import json,sys; print(json.dumps({"path": sys.argv[1], "forceEditor": True}))' "$WORK/sparse.bin")" \
  --data-dir "$DATA" || true)"
[ "$(field 'd["message"]' <<<"$out")" = "文件超过 2GB，不能整份载入编辑器（内存装不下）；请用只读分块浏览" ] || say_fail "sparse: $out"
grep -q 'sparse.bin' "$WORK/strace.log" && say_fail "sparse.bin was opened: $(grep sparse.bin "$WORK/strace.log")"

# The forced probe mode: every file is huge, without a count.
out="$(SEMMICK_FORCE_PROBE=TRUE "$KLCTL" invoke probe_path "$(json_arg path "$WORK/mixed.txt")" invoke open_file "$(json_arg path "$WORK/mixed.txt")" --data-dir "$DATA")"
[ "$(head -n1 <<<"$out" | field 'd["tier"], d["lines"]')" = "('huge', None)" ] || say_fail "force probe: $out"
[ "$(tail -n1 <<<"$out" | field 'd["tier"], d["content"]')" = "('huge', '')" ] || say_fail "force probe open: $out"

# Tab store round trip with 200 MB of text; the answer after drop.
python3 - "$WORK/tab.json" <<'PY'
import json, sys
text = ("0123456789abcdef" * 64 + "\n") * 194000  # ~200 MB
open(sys.argv[1], "w").write(json.dumps({"tabId": "big", "content": text, "encoding": "utf8"}))
PY
klctl invoke sync_tab_content "@$WORK/tab.json" invoke peek_tab_content '{"tabId":"big"}' \
  invoke take_tab_content '{"tabId":"big"}' invoke sync_tab_content '{"tabId":"big","content":"x","encoding":"utf8"}' \
  invoke drop_tab '{"tabId":"big"}' invoke peek_tab_content '{"tabId":"big"}' >"$WORK/tab.out" || true
python3 - "$WORK/tab.out" <<'PY' || say_fail "tab store round trip"
import json, sys
want = ("0123456789abcdef" * 64 + "\n") * 194000
got = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
assert got[0] == {"ok": None}, got[0]
assert got[1]["ok"] == want and got[2]["ok"] == want, "round trip"
assert got[3] == {"ok": None} and got[4] == {"ok": None}
assert got[5] == {"err": {"kind": "notfound", "message": "找不到该标签的驻留内容", "detail": None}}, got[5]
PY

# The real encoding samples: never a failure, the encoding the detection rules give.
CORPUS="$(dirname "$0")/../../../shared/corpus/encoding"
[ -d "$CORPUS" ] || CORPUS=/work/shared/corpus/encoding
if [ -d "$CORPUS" ]; then
  declare -A want=(
    [GB2312__14.blog.westca.com.xml]=gbk
    [GB2312__chromium_gb18030_with_no_encoding_specified.html.xml]=gbk
    [SHIFT_JIS__ude_2.txt]=shiftjis
    [UTF-16__bom-utf-16-be.srt]=utf16be
    [UTF-32__bom-utf-32-le.srt]=utf16le
    [utf-8-sig__bom-utf-8.srt]=utf8bom
    [utf-8__ude_1.txt]=utf8
    [utf-8__ude_russian.txt]=utf8
  )
  for f in "${!want[@]}"; do
    [ -f "$CORPUS/$f" ] || continue
    out="$(klctl invoke open_file "$(json_arg path "$CORPUS/$f")" || true)"
    got="$(field 'd.get("encoding", d.get("message"))' <<<"$out")"
    [ "$got" = "${want[$f]}" ] || say_fail "corpus $f: want ${want[$f]}, got $got"
  done
else
  echo "corpus not found: real samples skipped"
fi

exit $fail
