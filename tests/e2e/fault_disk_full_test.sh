#!/usr/bin/env bash
# A full disk during a record append and during a settings save: the fatal I/O stop 101, every
# earlier line intact, ESPPARAM.DAT the old or the new 26 bytes, and whole lines once there is
# room again. The disk is a tmpfs of a few KiB (in a mount namespace of the test's own, when it
# can make one) and, always, a file-size limit with SIGXFSZ ignored, which fails writes alike.
# Usage: fault_disk_full_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: fault_disk_full_test.sh BUILD_DIR}" && pwd)
script="$build/morvane-script"

# Re-run inside a private mount namespace, so that a tmpfs mounted here vanishes with the test.
source "$(dirname "$0")/lib.sh"
in_private_mount_namespace "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
faults=0

# n well-formed trial lines with CR LF
old_lines() {
  local i
  for ((i = 0; i < $1; i++)); do printf '33H24152311C1993- 7- 414: 5: 9    3NONAME  \r\n'; done
}

# run DIR KEYS [WRAPPER...]: morvane-script in DIR. The exit code goes to $status; the event
# log and standard error go together to DIR.log through a pipe, which no file-size limit
# touches. SIGXFSZ is ignored so that a write past the limit fails instead of killing.
run() {
  local dir=$1 keys=$2
  shift 2
  set +e
  (cd "$dir" && trap '' XFSZ && exec "$@" "$script" --keys "$keys" --events /dev/fd/3 \
     3>&1 2>&1 1>/dev/null) | cat > "$dir.log"
  status=${PIPESTATUS[0]}
  set -e
}

# The lines a run with these keys writes when nothing fails: the same seed and clock give the
# same lines, so these are what the faulty runs must hold.
reference_lines() {
  local keys=$1 dir="$work/reference"
  rm -rf "$dir" && mkdir "$dir"
  default_settings > "$dir/ESPPARAM.DAT"
  run "$dir" "$keys"
  [ "$status" -eq 0 ] || fail "reference run: exit $status" >&2
  cat "$dir/NONAME.ESP"
}

# check_append NAME DIR OLD_BYTES: after a failed append, the file is the old bytes and the lines
# of the trials answered before the failure, whole; nothing of the line in flight is left.
check_failed_append() {
  local name=$1 dir=$2 old=$3 reference=$4
  local file="$dir/NONAME.ESP"
  [ "$status" -eq 101 ] && pass "$name: fatal I/O stop, exit code 101" ||
    fail "$name: exit code $status, expected 101"
  grep -q '^morvane: I/O error 101 on NONAME.ESP' "$dir.log" && pass "$name: the message names the file" ||
    fail "$name: no I/O error message"
  tail -n 1 "$dir.log" | grep -qx '[0-9]* exit 101' || fail "$name: the event log does not end with exit 101"
  local size old_size answered
  size=$(stat -c %s "$file")
  old_size=$(stat -c %s "$old")
  answered=$(( (size - old_size) / 45 ))
  if cmp -s -n "$old_size" "$old" "$file" &&
    cmp -s -n $((answered * 45)) -i "0:$old_size" "$reference" "$file"; then
    pass "$name: the $((old_size / 45)) earlier lines and the $answered recorded before the fault are intact"
  else
    fail "$name: earlier lines changed"
  fi
  # The part of the line in flight that reached the disk before it filled is cut off again.
  local partial=$(( size - old_size - answered * 45 ))
  if [ "$partial" -eq 0 ]; then
    pass "$name: no part of the line in flight is left"
  else
    fail "$name: $partial bytes of the line in flight are left after the recorded lines"
  fi
  faults=$((faults + 1))
}

# After the fault and with room again, a new run's lines are whole and come after the old ones;
# a part line left by the fault is ended first, so that the new lines start lines of their own.
check_next_run() {
  local name=$1 dir=$2 before=$3 reference=$4
  run "$dir" "xT12QQ"
  [ "$status" -eq 0 ] || fail "$name: the next run ended with $status"
  local expected="$dir.expected"
  cp "$before" "$expected"
  [ "$(tail -c 1 "$before" | od -An -tu1 | tr -d ' ')" = 10 ] || printf '\r\n' >> "$expected"
  head -c 90 "$reference" >> "$expected"
  if cmp -s "$expected" "$dir/NONAME.ESP"; then
    pass "$name: the next run appends two whole lines"
  else
    fail "$name: the next run's lines are not whole after the old ones"
  fi
}

keys="xT12345QQ"
reference="$work/reference.ESP"
reference_lines "$keys" > "$reference"
[ "$(stat -c %s "$reference")" -eq 225 ] || fail "reference run: $(stat -c %s "$reference") bytes"
old="$work/old.ESP"
old_lines 90 > "$old"  # 4050 bytes: one more line fits in a 4 KiB page, the second does not

# --- A file-size limit: the first trial fits, the second is cut after 10 bytes. -----------
dir="$work/limit-record"
mkdir "$dir" && default_settings > "$dir/ESPPARAM.DAT" && cp "$old" "$dir/NONAME.ESP"
run "$dir" "$keys" prlimit --fsize=$((4050 + 45 + 10))
check_failed_append "record append past a file-size limit" "$dir" "$old" "$reference"
cp "$dir/NONAME.ESP" "$work/limit-before.ESP"
check_next_run "record append past a file-size limit" "$dir" "$work/limit-before.ESP" "$reference"

dir="$work/limit-settings"
mkdir "$dir" && default_settings > "$dir/ESPPARAM.DAT"
run "$dir" "xCS2QQ" prlimit --fsize=10
[ "$status" -eq 101 ] && pass "settings save past a file-size limit: exit code 101" ||
  fail "settings save past a file-size limit: exit code $status"
cmp -s "$dir/ESPPARAM.DAT" <(default_settings) &&
  pass "settings save past a file-size limit: the old 26 bytes stay" ||
  fail "settings save past a file-size limit: ESPPARAM.DAT changed"
[ -z "$(temporaries "$dir")" ] || fail "settings save past a file-size limit: a part-written record is left: $(temporaries "$dir")"
faults=$((faults + 1))

# --- A full tmpfs: the same faults where the disk itself has no room. ------------------------
mnt="$work/disk"
mkdir "$mnt"
if [ "${MORVANE_FAULT_NAMESPACE:-}" = 1 ] && mount -t tmpfs -o size=12k,mode=755 tmpfs "$mnt" 2>/dev/null; then
  # Three pages: the settings, the record file's page and a filler leave no page free.
  default_settings > "$mnt/ESPPARAM.DAT"
  cp "$old" "$mnt/NONAME.ESP"
  head -c 4096 /dev/zero > "$mnt/filler"
  run "$mnt" "$keys"
  check_failed_append "record append on a full disk" "$mnt" "$old" "$reference"
  cp "$mnt/NONAME.ESP" "$work/full-before.ESP"
  rm "$mnt/filler"
  check_next_run "record append on a full disk" "$mnt" "$work/full-before.ESP" "$reference"

  rm -f "$mnt"/*
  default_settings > "$mnt/ESPPARAM.DAT"
  head -c $((2 * 4096)) /dev/zero > "$mnt/filler"
  run "$mnt" "xCS2QQ"
  [ "$status" -eq 101 ] && pass "settings save on a full disk: exit code 101" ||
    fail "settings save on a full disk: exit code $status"
  cmp -s "$mnt/ESPPARAM.DAT" <(default_settings) &&
    pass "settings save on a full disk: the old 26 bytes stay" ||
    fail "settings save on a full disk: ESPPARAM.DAT changed"
  [ -z "$(temporaries "$mnt")" ] || fail "settings save on a full disk: a part-written record is left: $(temporaries "$mnt")"
  faults=$((faults + 1))
  rm "$mnt/filler"
  run "$mnt" "xCS2QQ"
  [ "$status" -eq 0 ] && [ "$(stat -c %s "$mnt/ESPPARAM.DAT")" -eq 26 ] &&
    [ "$(od -An -tu1 -j21 -N1 "$mnt/ESPPARAM.DAT" | tr -d ' ')" = 2 ] &&
    pass "settings save with room again: the new 26 bytes" ||
    fail "settings save with room again: exit $status, $(stat -c %s "$mnt/ESPPARAM.DAT") bytes"

  # A folder that takes no new file on a full disk: the record is rewritten in place, in the
  # room it has already.
  rm -f "$mnt"/*
  default_settings > "$mnt/ESPPARAM.DAT"
  head -c $((2 * 4096)) /dev/zero > "$mnt/filler"
  if command -v chattr >/dev/null && chattr +i "$mnt" 2>/dev/null; then
    run "$mnt" "xCS2QQ"
    chattr -i "$mnt"
    [ "$status" -eq 0 ] && cmp -s "$mnt/ESPPARAM.DAT" <(settings_with_sound 2) &&
      [ "$(ls -A "$mnt" | tr '\n' ' ')" = "ESPPARAM.DAT filler " ] &&
      pass "settings save on a full disk in a folder that takes no new file: rewritten in place" ||
      fail "settings save on a full disk in a folder that takes no new file: exit $status, $(ls -A "$mnt" | tr '\n' ' ')"
    faults=$((faults + 1))
  else
    echo "note: the folder cannot be marked immutable here; no save in place on a full disk"
  fi
  umount "$mnt"
else
  echo "note: no tmpfs could be mounted here; the file-size limit stood in for the full disk"
fi

echo "faults injected: $faults"
finish
