#!/usr/bin/env bash
# klctl invoke, headless, in a temporary data folder: exact answers of a few commands.
set -euo pipefail
KLCTL="$1"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
fail=0

expect() {  # expect NAME JSON WANTED_LINE
  local got
  got="$("$KLCTL" invoke "$1" "$2" --data-dir "$DATA" || true)"
  if [ "$got" != "$3" ]; then
    echo "FAIL $1 $2"
    echo "  want: $3"
    echo "  got:  $got"
    fail=1
  fi
}

expect config_bounds '{}' '{"ok":{"largeFileMaxBytes":[4194304,67108864],"largeFileMaxLines":[100000,2000000],"searchHitsLimit":[100,20000],"recentFilesLimit":[5,100],"searchHistoryLimit":[5,50],"ttsRate":[50,200],"batchMaxFiles":[1,20000],"batchMaxHits":[1,20000],"batchIgnoredDirsMax":20}}'
expect App_info '{}' '{"err":"Command App_info not found"}'
expect open_dir '{}' '{"err":"invalid args `path` for command `open_dir`: command open_dir missing required key path"}'
expect reader_page_url '{"docId":"d","page":1.5,"zoom":1}' '{"err":"invalid args `page` for command `reader_page_url`: invalid type: floating point `1.5`, expected u64"}'
expect open_url '{"url":"ftp://x"}' '{"err":"只允许打开 http/https 网址"}'
expect allow_asset_dir '{"path":"/"}' '{"err":{"detail":null,"kind":"invalid","message":"不允许放行根目录或用户主目录：/"}}'
expect platform '{}' '{"ok":"linux"}'

# save_settings: the normalised record, and config.json in its exact layout.
out="$("$KLCTL" invoke save_settings '{"settings":{"fontSize":100,"ttsRate":10}}' --data-dir "$DATA")"
case "$out" in
  '{"ok":{"theme":"light",'*'"fontSize":48,'*'"ttsRate":50,'*) ;;
  *) echo "FAIL save_settings: $out"; fail=1 ;;
esac
[ "$(head -n 1 "$DATA/config.json")" = "{" ] || { echo "FAIL config.json first line"; fail=1; }
grep -qx '  "fontSize": 48,' "$DATA/config.json" || { echo "FAIL config.json fontSize line"; fail=1; }
[ "$(tail -c 1 "$DATA/config.json")" = "}" ] || { echo "FAIL config.json ends with a line feed"; fail=1; }
ls -A "$DATA" | grep -Eqv '^(config.json|data)$' && { echo "FAIL temporary files left: $(ls -A "$DATA")"; fail=1; }

# A corrupt file gives the defaults and survives as config.json.bad-<ms> at the next save.
printf '{"theme":' > "$DATA/config.json"
out="$("$KLCTL" invoke load_settings '{}' --data-dir "$DATA")"
case "$out" in '{"ok":{"theme":"light",'*) ;; *) echo "FAIL corrupt load: $out"; fail=1 ;; esac
"$KLCTL" invoke save_settings '{"settings":{}}' --data-dir "$DATA" >/dev/null 2>&1
bad=( "$DATA"/config.json.bad-* )
[ -f "${bad[0]}" ] && [ "$(cat "${bad[0]}")" = '{"theme":' ] || { echo "FAIL no .bad copy"; fail=1; }

# data_usage reports the cap of the folder walk.
mkdir -p "$DATA/kestrolane-tmp-files"
(cd "$DATA/kestrolane-tmp-files" && seq 1 2100 | sed 's/$/.bin/' | xargs touch)
out="$("$KLCTL" invoke data_usage '{}' --data-dir "$DATA")"
case "$out" in *'"tmpFiles":2000,'*'"truncated":true}}') ;; *) echo "FAIL data_usage: $out"; fail=1 ;; esac

# A file name that is not UTF-8 (Latin-1 bytes) given as the shell spells it: the path
# arguments take the bytes, answers carry the escaped path and show U+FFFD in names.
mkdir -p "$DATA/in"
odd="$DATA/in/$(printf 'caf\351 100%%.txt')"
printf 'Latin-1 name\n' > "$odd"
expect file_exists "{\"path\":\"$odd\"}" '{"ok":true}'
escaped="file://$DATA/in/caf%E9 100%25.txt"
out="$("$KLCTL" invoke open_file "{\"path\":\"$odd\"}" --data-dir "$DATA")"
case "$out" in
  '{"ok":{'*"\"path\":\"$escaped\",\"title\":\"caf� 100%.txt\",\"content\":\"Latin-1 name\\n\""*) ;;
  *) echo "FAIL open_file with a Latin-1 name: $out"; fail=1 ;;
esac
expect list_dir "{\"path\":\"$DATA/in\"}" "{\"ok\":[{\"name\":\"caf� 100%.txt\",\"path\":\"$escaped\",\"isDir\":false}]}"
expect file_exists "{\"path\":\"$escaped\"}" '{"ok":true}'
expect update_tab_meta "{\"tabId\":\"$(printf 't\351')\",\"size\":1,\"encoding\":\"utf8\"}" \
  '{"err":"invalid args `tabId` for command `update_tab_meta`: invalid string: ill-formed UTF-8 byte"}'

exit $fail
