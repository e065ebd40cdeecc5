#!/usr/bin/env bash
# Saving, recovery, the small file commands and plug-ins through klctl, checked on the files
# they leave: an emoji refused by GBK, the source refused through a symlink, a hard link and a
# "../" spelling with its digest unchanged, a mode-600 file kept 600, the recovery manifest,
# list_dir's order, sha256_file against sha256sum, a FIFO refused at once, the plug-in
# migration.
set -euo pipefail
KLCTL="$1"
GOLDEN="$2"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data"
mkdir -p "$DATA" "$WORK/f"
fail=0
say_fail() { echo "FAIL $*"; fail=1; }

klctl() { "$KLCTL" "$@" --data-dir "$DATA"; }
field() { python3 -c 'import json,sys; l=json.loads(sys.stdin.readline()); d=l.get("ok", l.get("err")); print(eval(sys.argv[1]))' "$1"; }
save_args() {  # path content encoding eol source overwrite
  python3 -c 'import json,sys; a=sys.argv; print(json.dumps({"path":a[1],"content":a[2],"encoding":a[3],"eol":a[4],"sourcePath":a[5],"overwrite":a[6]=="1"}))' "$@"
}
path_arg() { python3 -c 'import json,sys; print(json.dumps({"path": sys.argv[1]}))' "$1"; }

# An emoji on line 2, column 3 cannot be held by GBK.
out="$(klctl invoke save_text_as "$(save_args "$WORK/f/emoji.txt" $'ab\r\ncd\U0001F600' gbk crlf /src.txt 0)" || true)"
[ "$(field 'd' <<<"$out")" = "写不进「$WORK/f/emoji.txt」：按 GBK 保存失败：第 2 行第 3 列有个字符（😀）存不下。" ] || say_fail "emoji: $out"
[ ! -e "$WORK/f/emoji.txt" ] || say_fail "emoji: a file was written"

# The source in three other spellings.
mkdir -p "$WORK/f/d" "$WORK/f/other"
printf 'the original\n' > "$WORK/f/d/src.txt"
ln -s "$WORK/f/d/src.txt" "$WORK/f/link.txt"
ln "$WORK/f/d/src.txt" "$WORK/f/hard.txt"
before="$(sha256sum < "$WORK/f/d/src.txt")"
for spelling in "$WORK/f/link.txt" "$WORK/f/hard.txt" "$WORK/f/other/../d/src.txt"; do
  out="$(klctl invoke save_text_as "$(save_args "$spelling" 'overwritten' utf8 lf "$WORK/f/d/src.txt" 1)" || true)"
  [ "$(field 'd' <<<"$out")" = "「$spelling」就是你正在编辑的原文件 —— 编辑内容只能另存为新文件。" ] || say_fail "source as $spelling: $out"
done
[ "$(sha256sum < "$WORK/f/d/src.txt")" = "$before" ] || say_fail "the source changed"

# Overwriting a mode-600 file keeps mode 600.
printf 'old' > "$WORK/f/secret.txt"
chmod 600 "$WORK/f/secret.txt"
out="$(klctl invoke save_text_as "$(save_args "$WORK/f/secret.txt" '中文' gbk lf "$WORK/f/d/src.txt" 1)")"
[ "$(stat -c %a "$WORK/f/secret.txt")" = 600 ] || say_fail "mode: $(stat -c %a "$WORK/f/secret.txt")"
[ "$(od -An -tx1 "$WORK/f/secret.txt" | tr -d ' ')" = d6d0cec4 ] || say_fail "gbk bytes"

# The recovery manifest: the golden file, stray copies after the manifest in byte order.
python3 - "$WORK/entries.json" <<'PY'
import json, sys
entries = [
  {"path": "/home/u/notes.txt", "title": "notes \"quoted\" \\ 中文", "encoding": "gbk", "temp": False, "recoverySource": None},
  {"path": "/data/kestrolane-tmp-files/a.txt", "title": "tab\tline\nnext \u0001", "encoding": "utf16le", "temp": True,
   "recoverySource": "草稿"},
]
json.dump({"entries": entries}, open(sys.argv[1], "w"), ensure_ascii=False)
PY
klctl invoke session_write @"$WORK/entries.json" >/dev/null
cmp "$DATA/kestrolane-tmp-files/session.json" "$GOLDEN/session.json" || say_fail "manifest differs from the golden file"
printf 'b' > "$DATA/kestrolane-tmp-files/a.txt"
printf 'B' > "$DATA/kestrolane-tmp-files/B.txt"
out="$(klctl invoke session_read)"
[ "$(field '[(e["title"], e["temp"]) for e in d["entries"]], d["present"]' <<<"$out")" = \
  "([('notes \"quoted\" \\\\ 中文', False), ('tab\\tline\\nnext \\x01', True), ('恢复副本 B', True), ('恢复副本 a', True)], True)" ] ||
  say_fail "session_read: $out"
printf '\xef\xbb\xbf{"version":1,"entries":[]}' > "$DATA/kestrolane-tmp-files/session.json"
[ "$(klctl invoke session_read | field 'd["present"], len(d["entries"])')" = "(False, 2)" ] || say_fail "bom"
printf '{"version":1,"entries":[]}x' > "$DATA/kestrolane-tmp-files/session.json"
[ "$(klctl invoke session_read | field 'd["present"]')" = "False" ] || say_fail "trailing text"
printf '{"version":1,"entries":[],"entries":[]}' > "$DATA/kestrolane-tmp-files/session.json"
[ "$(klctl invoke session_read | field 'd["present"]')" = "False" ] || say_fail "duplicate key"

# list_dir's order, sha256_file against sha256sum, a FIFO refused at once.
mkdir -p "$WORK/l/sub" "$WORK/l/Zeta"
: > "$WORK/l/A.txt"; : > "$WORK/l/b.txt"
[ "$(klctl invoke list_dir "$(path_arg "$WORK/l")" | field '[(e["name"], e["isDir"]) for e in d]')" = \
  "[('sub', True), ('Zeta', True), ('A.txt', False), ('b.txt', False)]" ] || say_fail "list_dir order"
head -c 300000 /dev/urandom > "$WORK/f/random.bin"
[ "$(klctl invoke sha256_file "$(path_arg "$WORK/f/random.bin")" | field d)" = "$(sha256sum "$WORK/f/random.bin" | cut -d' ' -f1)" ] ||
  say_fail "sha256"
mkfifo "$WORK/f/fifo"
out="$(timeout 10 "$KLCTL" invoke sha256_file "$(path_arg "$WORK/f/fifo")" --data-dir "$DATA" || true)"
[ "$(field 'd["kind"], d["message"]' <<<"$out")" = "('io', '无法读取文件：这不是普通文件（管道、套接字或设备）')" ] || say_fail "fifo: $out"

# Plug-ins: the older layout moves, a taken name gets .bak, bad ids are refused.
mkdir -p "$DATA/plugins/foo" "$DATA/plugins/bar" "$DATA/plugins/highlight"
printf '{"id":"foo"}' > "$DATA/plugins/foo/plugin.json"
printf '{"id":"bar","v":2}' > "$DATA/plugins/bar/plugin.json"
printf '{"id":"bar","v":1}' > "$DATA/plugins/highlight/bar.json"
[ "$(klctl invoke list_plugins | field '[p["id"] for p in d]')" = "['bar', 'foo']" ] || say_fail "list_plugins"
[ -f "$DATA/plugins/highlight/foo.json" ] && [ ! -e "$DATA/plugins/foo" ] || say_fail "foo not moved"
[ "$(cat "$DATA/plugins/highlight/bar.json.bak")" = '{"id":"bar","v":2}' ] || say_fail "bar.json.bak"
for id in Foo ../foo; do
  out="$(klctl invoke set_plugin_enabled "{\"id\":\"$id\",\"enabled\":false}" || true)"
  [ "$(field 'd["message"]' <<<"$out")" = "插件 id 不合法" ] || say_fail "id $id: $out"
done

exit $fail
