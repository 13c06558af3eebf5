#!/usr/bin/env bash
# A folder that takes no new file, as a person who is not root meets it (a folder of root's,
# mode 755): the save rewrites ESPPARAM.DAT in place when the person may write it, and
# otherwise takes the classic failure path: "Disk problems" at the start for a write-protected
# file, "Unable to write file!" at the first start, "Disk problems writing file" at the save
# for a link. Root ignores permission bits, so the program runs as an unprivileged user.
# Usage: settings_in_place_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
needs_unprivileged_user
script_test_setup settings-in-place "$@"
chmod 755 "$work"

# name | what ESPPARAM.DAT is | keys | texts on the screen, ';' between | exit | record after
cases=(
  "writable file, longer than a record|writable|xCS2QQ||0|2"
  "write-protected file|protected|xCS2QQ|10 30 Disk problems|1|old"
  "no file at the first start|missing|xQ|0 20 Opening New File;0 40 Unable to write file!|0|none"
  "a link to a writable file|link|xCS2QQ|20 100 Disk problems writing file|0|old"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name kind keys texts expected after <<<"$case"
  dir="$work/$kind"
  logs="$work/$kind.logs"
  mkdir -m 755 "$dir" "$logs"
  chown "$unprivileged:$unprivileged" "$logs"
  case $kind in
    writable) { default_settings; printf 'X'; } > "$dir/ESPPARAM.DAT"; chown "$unprivileged:$unprivileged" "$dir/ESPPARAM.DAT" ;;
    protected) default_settings > "$dir/ESPPARAM.DAT" ;;
    link) mkdir -m 755 "$dir/stored"; default_settings > "$dir/stored/ESPPARAM.DAT"
      chown -R "$unprivileged:$unprivileged" "$dir/stored"; ln -s stored/ESPPARAM.DAT "$dir/ESPPARAM.DAT" ;;
  esac
  inode=$(stat -c %i "$dir/ESPPARAM.DAT" 2>/dev/null || echo none)
  status=0
  (cd "$dir" && exec timeout 20 "${as_unprivileged[@]}" \
     "$script" --keys "$keys" --events "$logs/events" >/dev/null 2>"$logs/err") || status=$?

  problems=()
  [ "$status" = "$expected" ] || problems+=("exit code $status, expected $expected: $(head -c 200 "$logs/err")")
  IFS=';' read -r -a wanted <<<"$texts"
  for text in "${wanted[@]}"; do
    grep -q -x "[0-9]* text $text" "$logs/events" || problems+=("no \"$text\" on the screen")
  done
  case $after in
    old) cmp -s "$dir/ESPPARAM.DAT" <(default_settings) || problems+=("the old record changed") ;;
    none) [ ! -e "$dir/ESPPARAM.DAT" ] || problems+=("an ESPPARAM.DAT was made") ;;
    *) cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound "$after") ||
         problems+=("ESPPARAM.DAT is not the saved record ($(stat -c %s "$dir/ESPPARAM.DAT") bytes)")
       [ "$(stat -c %i "$dir/ESPPARAM.DAT")" = "$inode" ] || problems+=("the file was replaced, not rewritten") ;;
  esac
  listing=$(ls -A "$dir" | tr '\n' ' ')
  case $kind in
    missing) [ -z "$listing" ] || problems+=("files left: $listing") ;;
    link) [ "$listing" = "ESPPARAM.DAT stored " ] || problems+=("files left: $listing") ;;
    *) [ "$listing" = "ESPPARAM.DAT " ] || problems+=("files left: $listing") ;;
  esac
  if [ "${#problems[@]}" -eq 0 ]; then
    pass "folder taking no new file, $name: exit $status${texts:+, \"${texts//;/\", \"}\"}, record $after"
  else
    fail "folder taking no new file, $name: ${problems[*]}"
  fi
done

finish
