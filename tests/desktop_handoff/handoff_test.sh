#!/usr/bin/env bash
# Shell hand-offs through klctl on a private session bus: a stub FileManager1 service records
# the URI ShowItems receives for a path with quotes, spaces, "$" and a line feed; without the
# service the folder is opened through GIO's default handler (a stub that records its argument).
set -euo pipefail
KLCTL="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${IN_PRIVATE_BUS:-}" ]; then
  exec env IN_PRIVATE_BUS=1 dbus-run-session -- "$0" "$@"
fi
WORK="$(mktemp -d)"
STUB_PID=""
cleanup() {
  [ -n "$STUB_PID" ] && kill "$STUB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail=0
say_fail() { echo "FAIL $*"; fail=1; }
mkdir -p "$WORK/data"

# Only this test's desktop files and defaults.
export XDG_DATA_HOME="$WORK/share" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_DIRS="$WORK/share" XDG_CONFIG_DIRS="$WORK/config"
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
cat > "$WORK/handler.sh" <<HANDLER
#!/bin/sh
printf '%s\n' "\$1" >> "$WORK/handled"
HANDLER
chmod +x "$WORK/handler.sh"
cat > "$XDG_DATA_HOME/applications/stub-folder.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Stub folder handler
Exec=$WORK/handler.sh %f
MimeType=inode/directory;text/plain;
NoDisplay=true
DESKTOP
printf '[Default Applications]\ninode/directory=stub-folder.desktop\ntext/plain=stub-folder.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"

dir="$WORK/it's a \"dir\" \$HOME"
mkdir -p "$dir"
file="$dir/my \"file\" \$(touch pwned) 'x'
second line.txt"
printf 'x\n' > "$file"
arg() { python3 -c 'import json,sys; print(json.dumps({"path": sys.argv[1]}))' "$1"; }
wait_for() { for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

# With the file manager on the bus: ShowItems gets the file's URI.
/usr/bin/python3 "$HERE/file_manager_stub.py" "$WORK/shown" &
STUB_PID=$!
wait_for "$WORK/shown.ready" || say_fail "stub service did not start"
out="$("$KLCTL" invoke open_containing_folder "$(arg "$file")" --data-dir "$WORK/data")"
[ "$out" = '{"ok":null}' ] || say_fail "show: $out"
wait_for "$WORK/shown" || say_fail "no ShowItems call"
got="$(python3 -c 'import json,sys,urllib.parse
uris = json.loads(open(sys.argv[1]).readline())
assert len(uris) == 1 and uris[0].startswith("file:///"), uris
print(urllib.parse.unquote(uris[0][len("file://"):]) == sys.argv[2])' "$WORK/shown" "$file")"
[ "$got" = "True" ] || say_fail "ShowItems URI: $(cat "$WORK/shown")"
[ -e "$WORK/pwned" ] || [ -e "$dir/pwned" ] || [ -e pwned ] && say_fail "a shell ran the path"
kill "$STUB_PID"; wait "$STUB_PID" 2>/dev/null || true; STUB_PID=""

# Without it: the folder that holds the file opens with the default handler.
out="$("$KLCTL" invoke open_containing_folder "$(arg "$file")" --data-dir "$WORK/data" 2>"$WORK/err")"
[ "$out" = '{"ok":null}' ] || say_fail "fallback: $out $(cat "$WORK/err")"
wait_for "$WORK/handled" || say_fail "no folder handler ran: $(cat "$WORK/err")"
[ "$(cat "$WORK/handled")" = "$dir" ] || say_fail "handler got: $(cat "$WORK/handled")"
grep -q '文件管理器定位失败' "$WORK/err" || say_fail "no diagnostics line: $(cat "$WORK/err")"

# open_with_default_app hands the file itself to its handler.
rm -f "$WORK/handled"
out="$("$KLCTL" invoke open_with_default_app "$(arg "$file")" --data-dir "$WORK/data")"
[ "$out" = '{"ok":null}' ] || say_fail "default app: $out"
wait_for "$WORK/handled" || say_fail "no file handler ran"
[ "$(cat "$WORK/handled")" = "$file" ] || say_fail "file handler got: $(cat "$WORK/handled")"

# Failures are bare strings.
out="$("$KLCTL" invoke open_with_default_app '{"path":"   "}' --data-dir "$WORK/data" || true)"
[ "$out" = '{"err":"文件路径为空"}' ] || say_fail "blank: $out"
out="$("$KLCTL" invoke open_containing_folder "$(arg "$WORK/missing")" --data-dir "$WORK/data" || true)"
[ "$out" = "{\"err\":\"文件不存在：$WORK/missing\"}" ] || say_fail "missing: $out"
exit $fail
