#!/usr/bin/env bash
# Hostile and careless input through klctl, headless, as a page or a user would send it: every
# call ends with an answer (never a signal), refusals are short, and files the user may not
# read are neither written over nor taken for an unknown format. The parts that need another
# user run as `nobody` through setpriv when the suite runs as root.
set -uo pipefail
KLCTL="$1"
WORK="$(mktemp -d)"
chmod 0755 "$WORK"
trap 'rm -rf "$WORK"' EXIT
DATA="$WORK/data"
mkdir -p "$DATA"
fail=0

# run NAME JSON [PREFIX...]: the answer line of one call; fails the test on a signal.
run() {
  local name="$1" json="$2"
  shift 2
  local out status
  out="$("$@" "$KLCTL" invoke "$name" "$json" --data-dir "$DATA" 2>/dev/null)"
  status=$?
  if [ "$status" -ge 128 ]; then
    echo "FAIL $name ended on signal $((status - 128))" >&2
    fail=1
  fi
  printf '%s' "$out"
}

# expect_has WHAT ANSWER TEXT
expect_has() {
  case "$2" in
    *"$3"*) ;;
    *) echo "FAIL $1"; echo "  want a part: $3"; echo "  got: ${2:0:300}"; fail=1 ;;
  esac
}

# Nesting, numbers beyond a double, a NUL in a path: refused with the invalid-args text.
deep="$(python3 -c 'n=20000; print("{\"file\":{\"path\":\"/x.pdf\",\"name\":\"x.pdf\",\"ext\":\"pdf\",\"size\":0,\"mtime\":0,\"x\":" + "["*n + "]"*n + "}}")')"
expect_has "20,000 levels" "$(run reader_open_document "$deep")" \
  '{"err":"invalid args `file` for command `reader_open_document`: nesting deeper than 512 levels at byte '
expect_has "1e400, sync" "$(run save_settings '{"settings":{"zoom":1e400}}')" \
  '{"err":"invalid args `settings` for command `save_settings`: '
expect_has "1e400, task" "$(run reader_page_url '{"docId":"x","page":1,"zoom":1e400}')" \
  '{"err":"invalid args `zoom` for command `reader_page_url`: '
expect_has "NUL in a path" "$(run allow_asset_dir '{"path":"/tmp\u0000/nonexistent"}')" \
  'expected a path without NUL characters"}'
[ ! -e "$DATA/config.json" ] || { echo "FAIL a refused save wrote config.json"; fail=1; }

# file_ref PATH: the FileRef argument of a .pdf file.
file_ref() {
  python3 -c 'import json,os,sys; p=sys.argv[1]; print(json.dumps({"file":{"path":p,"name":os.path.basename(p),"ext":"pdf","size":0,"mtime":0}}))' "$1"
}

: > "$WORK/empty.pdf"
expect_has "empty PDF" "$(run reader_open_document "$(file_ref "$WORK/empty.pdf")")" \
  "\"message\":\"文件为空：$WORK/empty.pdf\""
ln -s "$WORK/loop-b.pdf" "$WORK/loop-a.pdf"
ln -s "$WORK/loop-a.pdf" "$WORK/loop-b.pdf"
expect_has "symlink loop" "$(run reader_open_document "$(file_ref "$WORK/loop-a.pdf")")" \
  "\"message\":\"打开失败：符号链接层数太多 (os error 40)：$WORK/loop-a.pdf\""

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP the checks as another user: they need root to switch to nobody"
  exit $fail
fi
AS_NOBODY=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
chmod 0777 "$DATA"

# A PDF the user may not read: permission denied, said plainly (neither "in use by another
# program" nor an unsupported format).
printf '%%PDF-1.4\n%%%%EOF\n' > "$WORK/locked.pdf"
chmod 000 "$WORK/locked.pdf"
expect_has "chmod 000 PDF as nobody" "$(run reader_open_document "$(file_ref "$WORK/locked.pdf")" "${AS_NOBODY[@]}")" \
  "{\"err\":{\"kind\":\"generic\",\"title\":\"没有读取权限\",\"message\":\"没有权限读取该文件：$WORK/locked.pdf\"}}"

# A config.json this user cannot read (left by a run with sudo): the save is refused and the
# file keeps its owner, mode and content.
printf '{"theme":"dark","fontSize":20}' > "$DATA/config.json"
chmod 0600 "$DATA/config.json"
before="$(stat -c '%u %a %s %Y' "$DATA/config.json") $(sha256sum < "$DATA/config.json")"
expect_has "save over an unreadable config.json" \
  "$(run save_settings '{"settings":{"fontSize":14}}' "${AS_NOBODY[@]}")" \
  '"kind":"io","message":"写入配置文件失败：现有的 config.json 无法读取，未覆盖它：没有访问权限 (os error 13)"'
after="$(stat -c '%u %a %s %Y' "$DATA/config.json") $(sha256sum < "$DATA/config.json")"
[ "$before" = "$after" ] || { echo "FAIL config.json changed: $before -> $after"; fail=1; }
ls -A "$DATA" | grep -q 'smtmp' && { echo "FAIL temporary left: $(ls -A "$DATA")"; fail=1; }

exit $fail
