#!/usr/bin/env bash
# Whole sessions held against their recorded outcome: for each folder of tests/golden/, the
# program runs through morvane-script in a copy of before/ with the clock, seed and keys of
# `session`; its event log, exit code, standard error and every file it leaves (listed with
# their bytes) must equal the recorded ones byte for byte. Frames are left out: glyph shapes
# may change without changing a session.
# A `.keep` file only lets git hold a folder; it is removed before the run.
# Usage: golden_sessions_test.sh BUILD_DIR
#        MORVANE_GOLDEN_RECORD=1 golden_sessions_test.sh BUILD_DIR   (writes the outcomes anew)
set -euo pipefail
build=$(cd "${1:?usage: golden_sessions_test.sh BUILD_DIR}" && pwd)
script="$build/morvane-script"
golden=$(cd "$(dirname "$0")/../golden" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Every path under the folder in name order, with its kind and size, and a regular file's
# bytes as od shows them (CR, LF, NUL and character 26 visible).
listing() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r path; do
    if [ -L "$path" ]; then
      echo "$path link $(readlink "$path")"
    elif [ -d "$path" ]; then
      echo "$path folder"
    elif [ -f "$path" ]; then
      echo "$path file $(stat -c %s "$path")"
      od -An -c -v "$path"
    else
      echo "$path other"
    fi
  done)
}

value() { sed -n "s/^$1=//p" "$2"; }

for case_dir in "$golden"/*/; do
  name=$(basename "$case_dir")
  dir="$work/$name"
  mkdir "$dir"
  cp -a "$case_dir/before/." "$dir/"
  find "$dir" -name .keep -delete
  status=0
  (cd "$dir" && "$script" --clock "$(value clock "$case_dir/session")" \
    --seed "$(value seed "$case_dir/session")" --keys "$(value keys "$case_dir/session")" \
    --events "$work/$name.events" > /dev/null 2> "$work/$name.stderr") || status=$?
  echo "$status" > "$work/$name.exit"
  listing "$dir" > "$work/$name.files"

  if [ "${MORVANE_GOLDEN_RECORD:-}" = 1 ]; then
    cp "$work/$name.events" "$case_dir/events.txt"
    cp "$work/$name.exit" "$case_dir/exit"
    cp "$work/$name.stderr" "$case_dir/stderr.txt"
    cp "$work/$name.files" "$case_dir/files.txt"
    echo "recorded $name (exit $status)"
    continue
  fi
  same=1
  for part in events:events.txt exit:exit stderr:stderr.txt files:files.txt; do
    if ! cmp -s "$work/$name.${part%%:*}" "$case_dir/${part#*:}"; then
      echo "FAIL - $name: ${part%%:*} differ"
      diff "$case_dir/${part#*:}" "$work/$name.${part%%:*}" | head -20 || true
      same=0
    fi
  done
  if [ "$same" = 1 ]; then echo "ok   - $name"; else failures=$((failures + 1)); fi
done

[ "$failures" -eq 0 ] || { echo "$failures session(s) differ from their recorded outcome"; exit 1; }
