#!/usr/bin/env bash
# Settings saves of several instances at once, each write slowed down by the fault shim: each
# save is done, one whole record stays, and no temporary file is left; eight first starts at
# once.
# Usage: settings_saves_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: settings_saves_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
script="$build/morvane-script"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/lib.sh"

build_fault_shim "$work"


# --- Simultaneous settings saves, each write slowed down. --------------------------------------
bad_saves=0
for ((round = 1; round <= 10; round++)); do
  dir="$work/save-$round"
  mkdir "$dir"
  settings_with_sound 1 > "$dir/ESPPARAM.DAT"
  pids=()
  for mode in 1 2 3 4; do
    (cd "$dir" && exec env LD_PRELOAD="$shim" MORVANE_SHIM_FILE='ESPPARAM.DAT*' \
       MORVANE_SHIM_WRITE=delay:5 MORVANE_SHIM_FSYNC=delay:5 \
       "$script" --keys "xCS${mode}QQ" --events "$dir.$mode.events" >/dev/null 2>"$dir.$mode.err") &
    pids+=($!)
  done
  for mode in 1 2 3 4; do
    status=0
    wait "${pids[$((mode - 1))]}" || status=$?
    if [ "$status" -ne 0 ] || grep -q 'Disk problems' "$dir.$mode.events"; then
      fail "save round $round: the save of sound $mode ended with $status: $(head -c 200 "$dir.$mode.err")"
      bad_saves=$((bad_saves + 1))
    fi
  done
  saved=no
  for mode in 1 2 3 4; do cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound "$mode") && saved=yes; done
  [ "$saved" = yes ] || { fail "save round $round: ESPPARAM.DAT is none of the saved records"; bad_saves=$((bad_saves + 1)); }
  left=$(cd "$dir" && ls -A | grep -v -x -e ESPPARAM.DAT || true)
  [ -z "$left" ] || { fail "save round $round: files left behind: $left"; bad_saves=$((bad_saves + 1)); }
done
[ "$bad_saves" -eq 0 ] && pass "four simultaneous saves, 10 rounds: each saved, one whole record stays, nothing left behind" ||
  fail "simultaneous saves: $bad_saves faults"

# Eight first starts at once in an empty folder: each makes or reads the default record.
dir="$work/first-starts"
mkdir "$dir"
pids=()
for i in 1 2 3 4 5 6 7 8; do
  (cd "$dir" && exec "$script" --keys "xQ" >/dev/null 2>"$dir.$i.err") &
  pids+=($!)
done
starts_ok=1
for i in 1 2 3 4 5 6 7 8; do
  status=0
  wait "${pids[$((i - 1))]}" || status=$?
  [ "$status" -eq 0 ] || { starts_ok=0; fail "first start $i: exit code $status: $(head -c 200 "$dir.$i.err")"; }
done
cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound 1) || { starts_ok=0; fail "first starts: ESPPARAM.DAT is not the default record"; }
[ "$(ls -A "$dir")" = ESPPARAM.DAT ] || { starts_ok=0; fail "first starts: files left: $(ls -A "$dir")"; }
[ "$starts_ok" = 1 ] && pass "eight first starts at once: one default record, nothing else"


[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
