#!/usr/bin/env bash
# Links and pipes where the program's two files belong: nothing outside the folder is written
# or cut, a pipe never holds the program, and each gives that file's message and exit code.
# Usage: links_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
script_test_setup links "$@"

# Someone else's file: text with an end-of-file mark in its last 128 bytes, which an append to
# a record file would cut at.
outside_file() { printf 'notes that are not a record\r\n%.0s' 1 2 3; printf '\x1a and after the mark\r\n'; }

# name | what stands in the folder | keys | expected text on screen | expected exit
cases=(
  "record file a link to a file outside|record-link|xT1QQ|0 190   Disk Problems !|0"
  "record file a link to nowhere outside|record-dangling|xT1QQ|0 190   Disk Problems !|0"
  "record file a pipe|record-fifo|xT1QQ|0 190   Disk Problems !|0"
  "ESPPARAM.DAT a pipe|settings-fifo|xQ|10 30 Disk problems|1"
  "ESPPARAM.DAT a link to a file outside, saved|settings-link|xCS2QQ||0"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name setup keys text expected <<<"$case"
  dir="$work/${setup}"
  outside="$work/${setup}.outside"
  mkdir "$dir"
  default_settings > "$dir/ESPPARAM.DAT"
  case $setup in
    record-link) outside_file > "$outside"; ln -s "$outside" "$dir/NONAME.ESP" ;;
    record-dangling) ln -s "$outside" "$dir/NONAME.ESP" ;;
    record-fifo) mkfifo "$dir/NONAME.ESP" ;;
    settings-fifo) rm "$dir/ESPPARAM.DAT"; mkfifo "$dir/ESPPARAM.DAT" ;;
    settings-link) default_settings > "$outside"; rm "$dir/ESPPARAM.DAT"; ln -s "$outside" "$dir/ESPPARAM.DAT" ;;
  esac
  [ -e "$outside" ] && cp "$outside" "$outside.before"
  status=0
  (cd "$dir" && exec timeout 20 "$script" --keys "$keys" --events "$dir.events" >/dev/null 2>"$dir.err") ||
    status=$?
  problems=()
  [ "$status" = "$expected" ] || problems+=("exit code $status, expected $expected (124: it hung)")
  [ -z "$text" ] || grep -q -x "[0-9]* text $text" "$dir.events" || problems+=("no \"$text\" on the screen")
  if [ -e "$outside.before" ]; then
    cmp -s "$outside" "$outside.before" || problems+=("the file outside the folder changed")
  else
    [ ! -e "$outside" ] || problems+=("a file was made outside the folder")
  fi
  if [ "$setup" = settings-link ]; then
    [ -f "$dir/ESPPARAM.DAT" ] && [ ! -L "$dir/ESPPARAM.DAT" ] &&
      [ "$(od -An -tu1 -j21 -N1 "$dir/ESPPARAM.DAT" | tr -d ' ')" = 2 ] ||
      problems+=("ESPPARAM.DAT in the folder is not the saved record")
  fi
  if [ "${#problems[@]}" -eq 0 ]; then pass "$name: exit $status${text:+, \"$text\"}, nothing outside touched"; else fail "$name: ${problems[*]}"; fi
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
