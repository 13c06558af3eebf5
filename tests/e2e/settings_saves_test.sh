#!/usr/bin/env bash
# Settings saves of several instances at once, each write slowed down by the fault shim: each
# save is done, one whole record stays, and no temporary file is left; eight first starts at
# once.
# Usage: settings_saves_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
script_test_setup settings-saves "$@"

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

# --- Names a save might once have used, and a temporary file a killed save left. --------------
# Each is left as it is, and none stands in the save's way.
for stray in folder file; do
  dir="$work/stray-$stray"
  mkdir "$dir"
  settings_with_sound 1 > "$dir/ESPPARAM.DAT"
  if [ "$stray" = folder ]; then
    mkdir "$dir/ESPPARAM.DAT.new" && echo kept > "$dir/ESPPARAM.DAT.new/inside"
  else
    echo kept > "$dir/ESPPARAM.DAT.new"
  fi
  settings_with_sound 3 > "$dir/ESPPARAM.DAT.q7Zr2k"
  before=$(cd "$dir" && find ESPPARAM.DAT.* | sort | xargs sha256sum 2>/dev/null || true)
  status=0
  (cd "$dir" && exec "$script" --keys "xCS2QQ" --events "$dir.events" >/dev/null 2>"$dir.err") ||
    status=$?
  after=$(cd "$dir" && find ESPPARAM.DAT.* | sort | xargs sha256sum 2>/dev/null || true)
  if [ "$status" -eq 0 ] && ! grep -q 'Disk problems' "$dir.events" &&
    cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound 2) && [ "$before" = "$after" ] &&
    { [ "$stray" = file ] || [ -d "$dir/ESPPARAM.DAT.new" ]; }; then
    pass "a $stray ESPPARAM.DAT.new and a killed save's temporary file: the save is made, both left as they were"
  else
    fail "a $stray ESPPARAM.DAT.new: exit $status, $(grep -c 'Disk problems' "$dir.events") notices, ESPPARAM.DAT sound $(od -An -tu1 -j21 -N1 "$dir/ESPPARAM.DAT")"
  fi
done

# --- A save killed while its record is on the way to the disk. -------------------------------
# What it leaves is its own temporary file under a name of its own; ESPPARAM.DAT stays the old
# record, and the next start removes the leftover.
dir="$work/killed"
mkdir "$dir"
settings_with_sound 1 > "$dir/ESPPARAM.DAT"
(cd "$dir" && exec env LD_PRELOAD="$shim" MORVANE_SHIM_FILE='ESPPARAM.DAT.*' MORVANE_SHIM_FSYNC=delay:5000 \
   "$script" --keys "xCS2QQ" >/dev/null 2>&1) &
saver=$!
for ((i = 0; i < 200; i++)); do
  [ -z "$(temporaries "$dir")" ] || break
  sleep 0.05
done
sleep 0.2  # into the slowed flush
kill -KILL "$saver"
wait "$saver" 2>/dev/null || true
left=$(temporaries "$dir")
if [[ "$left" =~ ^ESPPARAM\.DAT\.morvane-save\.[A-Za-z0-9]{6}$ ]] && cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound 1) &&
  cmp -s "$dir/$left" <(settings_with_sound 2); then
  pass "a save killed in its flush leaves the old record and its own temporary file ($left)"
else
  fail "a save killed in its flush: left '$left', ESPPARAM.DAT sound $(od -An -tu1 -j21 -N1 "$dir/ESPPARAM.DAT")"
fi
status=0
(cd "$dir" && exec "$script" --keys "xCS3QQ" --events "$dir.events" >/dev/null 2>"$dir.err") || status=$?
if [ "$status" -eq 0 ] && cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound 3) &&
  [ -z "$(temporaries "$dir")" ]; then
  pass "the next start and save after the kill: the new record, the leftover removed"
else
  fail "the next save after the kill: exit $status, temporary files now: $(temporaries "$dir")"
fi

finish
