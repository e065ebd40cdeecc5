#!/usr/bin/env bash
# klctl, headless: a PNG, a HEIC and a RAW open in the image engine and give a page address;
# an MP4 opens in the media engine and gives a thumbnail address.
set -euo pipefail
KLCTL="$1"
FIX="$2"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
fail=0

file_ref() { printf '{"file":{"path":"%s","name":"%s","ext":"%s","size":0,"mtime":0}}' "$FIX/$1" "$1" "${1##*.}"; }

check() {  # check FILE ENGINE SECOND_COMMAND SECOND_ARGS_SUFFIX URL_PART
  local open id out
  open="$("$KLCTL" invoke reader_open_document "$(file_ref "$1")" --data-dir "$DATA")"
  id="$(printf '%s' "$open" | python3 -c 'import json,sys; print(json.load(sys.stdin)["ok"]["docId"])')"
  case "$open" in *"\"engine\":\"$2\""*) ;; *) echo "FAIL $1 engine: $open"; fail=1 ;; esac
  out="$("$KLCTL" invoke reader_open_document "$(file_ref "$1")" invoke "$3" "{\"docId\":\"$id\"$4}" --data-dir "$DATA" | tail -n 1)"
  case "$out" in
    "{\"ok\":\"tl://localhost/doc/$id/$5"*) echo "ok $1 $3 $out" ;;
    *) echo "FAIL $1 $3: $out"; fail=1 ;;
  esac
}

check photo.PNG image reader_page_url ',"page":1,"zoom":100' page/1
check pic.heic image reader_page_url ',"page":1,"zoom":100' page/1
check raw-o6.nef image reader_page_url ',"page":1,"zoom":100' page/1
check clip.mp4 media reader_page_thumbnail ',"page":1' thumb/1
exit $fail
