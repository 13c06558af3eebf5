#!/usr/bin/env bash
# The record file or ESPPARAM.DAT vanishing or turning into a directory, between two runs and
# in the middle of one: each time the message and exit code the program gives for it, the
# directory left alone, and the lines written before kept.
# A run is held in the middle by making one of its frame files a FIFO: morvane-script blocks
# writing that frame, just before it reads the key of that frame, until the FIFO is read.
# Usage: fault_vanish_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
script_test_setup fault-vanish "$@"
faults=0


fresh() {  # fresh NAME: a new working directory with the default settings, its path in $dir
  dir="$work/$1"
  mkdir "$dir"
  default_settings > "$dir/ESPPARAM.DAT"
}

# run KEYS: morvane-script in $dir, its exit code in $status and its event log in $dir.events.
run() {
  status=0
  (cd "$dir" && "$script" --keys "$1" --events "$dir.events" > /dev/null 2> "$dir.err") ||
    status=$?
}

# run_changing KEYS FRAME ACTION: as run, but ACTION (a command) runs while the program waits
# to read key number FRAME (the frame written before each key is read). That frame file is a
# FIFO whose buffer is filled beforehand, so the program blocks in writing it until the test
# reads it empty after ACTION.
run_changing() {
  local keys=$1 frame=$2
  shift 2
  mkdir -p "$dir.frames"
  local fifo
  fifo=$(printf '%s/%04d.png' "$dir.frames" "$frame")
  mkfifo "$fifo"
  exec 4<> "$fifo" 5< "$fifo"
  timeout 1 cat /dev/zero >&4 || true
  exec 4>&-
  status=0
  (cd "$dir" && exec "$script" --keys "$keys" --events "$dir.events" --frames "$dir.frames" \
     > /dev/null 2> "$dir.err" 5<&-) &
  local pid=$! tries=600
  # Until the program holds the FIFO open for writing: before its exec the subshell still holds
  # the test's read end, and under load that read end alone would be taken for the program.
  until ls -l "/proc/$pid/fd" 2>/dev/null | grep -q -- "^l-wx.* -> $fifo\$"; do
    tries=$((tries - 1))
    if [ "$tries" -eq 0 ] || ! kill -0 "$pid" 2>/dev/null; then
      fail "the run never reached frame $frame"
      break
    fi
    sleep 0.05
  done
  "$@"
  cat <&5 > /dev/null
  exec 5<&-
  wait "$pid" || status=$?
}

has_text() { grep -q "^[0-9]* text $1\$" "$dir.events"; }
lines_of() { [ -f "$1" ] && tr -cd '\n' < "$1" | wc -c || echo 0; }
exit_is() { [ "$status" -eq "$1" ] && tail -n 1 "$dir.events" | grep -qx "[0-9]* exit $1"; }

# --- Between two runs ----------------------------------------------------------------------
fresh record-vanishes
run "xT123QQ"
rm "$dir/NONAME.ESP"
run "xAT1QQ"
check "record file gone before the analysis: its name and \"File not found\"" \
  has_text "0 80 NONAME.ESP"
check "record file gone before the analysis: then \"File not found\" at (0, 120)" \
  has_text "0 120 File not found"
check "record file gone: the next trial starts a new file of one line" \
  [ "$(lines_of "$dir/NONAME.ESP")" -eq 1 ]
check "record file gone: exit code 0" exit_is 0
faults=$((faults + 1))

fresh record-becomes-directory
run "xT12QQ"
mv "$dir/NONAME.ESP" "$work/kept.ESP"
mkdir "$dir/NONAME.ESP"
run "xT1QQ"
check "record file a directory at the trial: \"  Disk Problems !\" at (0, 190)" \
  has_text "0 190   Disk Problems !"
check "record file a directory at the trial: the run ends, exit code 0" exit_is 0
run "xAQ"
check "record file a directory at the analysis: \"  Disk Problems !\", exit code 0" \
  has_text "0 190   Disk Problems !"
check "record file a directory: left empty" [ -z "$(ls -A "$dir/NONAME.ESP")" ]
faults=$((faults + 2))

fresh settings-vanishes
run "xCS2QQ"
rm "$dir/ESPPARAM.DAT"
run "xQ"
check "settings file gone: \"Opening New File\" at (0, 20)" has_text "0 20 Opening New File"
check "settings file gone: created again with the default 26 bytes" \
  cmp -s "$dir/ESPPARAM.DAT" <(default_settings)
check "settings file gone: exit code 0" exit_is 0
faults=$((faults + 1))

fresh settings-becomes-directory
rm "$dir/ESPPARAM.DAT"
mkdir "$dir/ESPPARAM.DAT"
run "xQ"
check "settings file a directory at start-up: \"Disk problems\" at (10, 30)" \
  has_text "10 30 Disk problems"
check "settings file a directory at start-up: exit code 1" exit_is 1
check "settings file a directory at start-up: left empty" [ -z "$(ls -A "$dir/ESPPARAM.DAT")" ]
faults=$((faults + 1))

# --- During a run ----------------------------------------------------------------------------
# Keys x T 1 2 3 ...: frame 5 is the wait for the third answer, after two trials were recorded.
fresh record-vanishes-during-test
swap_for_directory() { mv "$dir/NONAME.ESP" "$work/during.ESP" && mkdir "$dir/NONAME.ESP"; }
run_changing "xT12345QQ" 5 swap_for_directory
check "record file turned into a directory during a test: \"  Disk Problems !\"" \
  has_text "0 190   Disk Problems !"
check "record file turned into a directory during a test: the run ends, exit code 0" exit_is 0
check "record file turned into a directory during a test: the two lines before are kept" \
  [ "$(lines_of "$work/during.ESP")" -eq 2 ]
check "record file turned into a directory during a test: left empty" \
  [ -z "$(ls -A "$dir/NONAME.ESP")" ]
faults=$((faults + 1))

fresh record-removed-during-test
remove_record() { rm "$dir/NONAME.ESP"; }
run_changing "xT12345QQ" 5 remove_record
check "record file removed during a test: the rest of the run starts a new file" \
  [ "$(lines_of "$dir/NONAME.ESP")" -eq 3 ]
check "record file removed during a test: exit code 0" exit_is 0
faults=$((faults + 1))

# Keys x A M ...: frame 3 is the summary screen's wait, after the first reading of the file.
fresh record-vanishes-between-analyses
run "xT12QQ"
run_changing "xAMQQ" 3 remove_record
check "record file removed between the two analyses: \"File not found\" at (0, 90)" \
  has_text "0 90 File not found"
check "record file removed between the two analyses: exit code 0" exit_is 0
faults=$((faults + 1))

# Keys x C Q Q: frame 3 is the change-defaults screen's wait for its option.
fresh settings-becomes-directory-during-run
settings_to_directory() { rm "$dir/ESPPARAM.DAT" && mkdir "$dir/ESPPARAM.DAT"; }
run_changing "xCQQ" 3 settings_to_directory
check "settings file turned into a directory before a save: \"Disk problems writing file\"" \
  grep -q 'text .* Disk problems writing file$' "$dir.events"
check "settings file turned into a directory before a save: the program ends, exit code 0" \
  exit_is 0
check "settings file turned into a directory before a save: left empty" \
  [ -z "$(ls -A "$dir/ESPPARAM.DAT")" ]
faults=$((faults + 1))

echo "faults injected: $faults"
finish
