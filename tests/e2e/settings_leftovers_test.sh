#!/usr/bin/env bash
# Settings saves where the folder has no room for a new name, and what killed saves leave: on a
# file system out of inodes the record is rewritten in place; after many saves killed in their
# flush the next start leaves no temporary file of a save, and never touches a person's own
# ESPPARAM.DAT.* files; a start beside a save in flight leaves that save its file.
# Usage: settings_leftovers_test.sh BUILD_DIR [KILLS]   (100 kills unless given)
set -euo pipefail
build=$(cd "${1:?usage: settings_leftovers_test.sh BUILD_DIR [KILLS]}" && pwd)
kills=${2:-100}
script="$build/morvane-script"

# Re-run inside a private mount namespace, so that a tmpfs mounted here vanishes with the test.
source "$(dirname "$0")/lib.sh"
in_private_mount_namespace "$@"

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  mountpoint -q "$work/disk" 2>/dev/null && umount "$work/disk"
  rm -rf "$work"
}
trap cleanup EXIT
build_fault_shim "$work"

# The save's own temporary files in folder $1, one a line.
ours() {
  (cd "$1" && for name in ESPPARAM.DAT.morvane-save.??????; do
    # A name gone since the listing was a save's, renamed or removed meanwhile.
    size=$(stat -c %s "$name" 2>/dev/null) && [ ! -L "$name" ] && [ -f "$name" ] &&
      [ "$size" -le 26 ] && echo "$name"
  done) || true
}

# run DIR KEYS: morvane-script in DIR; its exit code in $status, its events in DIR.events.
run() {
  status=0
  (cd "$1" && exec "$script" --keys "$2" --events "$1.events" >/dev/null 2>"$1.err") || status=$?
}

# --- A file system out of inodes: no temporary file can be made, the record is rewritten. ------
mnt="$work/disk"
mkdir "$mnt"
if [ "${MORVANE_FAULT_NAMESPACE:-}" = 1 ] &&
  mount -t tmpfs -o size=1m,nr_inodes=8,mode=755 tmpfs "$mnt" 2>/dev/null; then
  settings_with_sound 1 > "$mnt/ESPPARAM.DAT"
  for ((i = 1; i <= 16; i++)); do { : > "$mnt/filler$i"; } 2>/dev/null || break; done
  if { : > "$mnt/one-more"; } 2>/dev/null; then
    fail "the tmpfs still takes a new file after $i fillers"
  else
    run "$mnt" "xCS2QQ"
    if [ "$status" -eq 0 ] && cmp -s "$mnt/ESPPARAM.DAT" <(settings_with_sound 2) &&
      ! grep -q 'Disk problems' "$mnt.events" && [ -z "$(temporaries "$mnt")" ]; then
      pass "settings save on a file system out of inodes: rewritten in place, no notice"
    else
      fail "settings save out of inodes: exit $status, $(grep -c 'Disk problems' "$mnt.events") notices, ESPPARAM.DAT sound $(od -An -tu1 -j21 -N1 "$mnt/ESPPARAM.DAT")"
    fi
  fi
  umount "$mnt"
else
  echo "note: no tmpfs could be mounted here; the save out of inodes is not run"
fi

# --- Saves killed in their flush, again and again. ---------------------------------------------
dir="$work/soak"
mkdir "$dir"
settings_with_sound 1 > "$dir/ESPPARAM.DAT"
# A person's own files beside the settings: copies under names of their choosing, one under the
# name a save of an older version used (six characters after the point), and names near the
# save's own pattern: shorter, longer, a folder, a link and a file longer than a record.
person="ESPPARAM.DAT.backup ESPPARAM.DAT.old ESPPARAM.DAT.q7Zr2k ESPPARAM.DAT.morvane-save
ESPPARAM.DAT.morvane-save.ab ESPPARAM.DAT.morvane-save.notes1x"
for name in $person; do settings_with_sound 3 > "$dir/$name"; done
mkdir "$dir/ESPPARAM.DAT.morvane-save.Folder" && echo kept > "$dir/ESPPARAM.DAT.morvane-save.Folder/inside"
ln -s ESPPARAM.DAT.backup "$dir/ESPPARAM.DAT.morvane-save.Link01"
{ settings_with_sound 3; settings_with_sound 3; } > "$dir/ESPPARAM.DAT.morvane-save.Big001"
fingerprint() {
  (cd "$dir" &&
    for name in $person ESPPARAM.DAT.morvane-save.Big001 ESPPARAM.DAT.morvane-save.Folder/inside; do
      sha256sum "$name" 2>/dev/null || echo "missing $name"
    done
    stat -c '%n %F' ESPPARAM.DAT.morvane-save.Folder ESPPARAM.DAT.morvane-save.Link01 2>&1
    readlink ESPPARAM.DAT.morvane-save.Link01 || true)
}
fingerprint > "$work/person.before"

killed=0 left_by_kill=0 stale=0 rounds=0
deadline=$((SECONDS + 150))
for ((round = 1; round <= kills && SECONDS < deadline; round++)); do
  rounds=$round
  previous=$(ours "$dir")
  mode=$((round % 4 + 1))
  (cd "$dir" && exec env LD_PRELOAD="$shim" MORVANE_SHIM_FILE='ESPPARAM.DAT.*' \
     MORVANE_SHIM_FSYNC=delay:300 "$script" --keys "xCS${mode}QQ" >/dev/null 2>&1) &
  pid=$!
  # Into the slowed flush: this run's temporary file is there, its rename has not come.
  for ((i = 0; i < 400; i++)); do
    [ -n "$(ours "$dir" | grep -v -x -F -e "${previous:-none}" || true)" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  sleep "$(printf '0.%02d' $((RANDOM % 20)))"
  kill -KILL "$pid" 2>/dev/null && killed=$((killed + 1))
  wait "$pid" 2>/dev/null || true
  pid=""
  count=$(ours "$dir" | wc -l)
  [ "$count" -ge 1 ] && left_by_kill=$((left_by_kill + 1))
  # The start of this run removed the leftover of the last one: one at most is ever here.
  [ "$count" -le 1 ] || stale=$((stale + 1))
done
before_start=$(ours "$dir" | wc -l)
run "$dir" "xQ"
after_start=$(ours "$dir" | wc -l)
fingerprint > "$work/person.after"
echo "kills: $killed in $rounds rounds; leaving a save's temporary file: $left_by_kill; more than one at once: $stale; before the last start: $before_start, after it: $after_start"
[ "$status" -eq 0 ] || fail "the start after the kills: exit $status"
# A loaded machine may let a run finish its save before the kill comes, or kill it just after
# the rename: such rounds test nothing, but are no fault. The soak needs kills inside saves.
[ "$killed" -gt 0 ] && [ "$left_by_kill" -gt 0 ] ||
  fail "the kills did not fall in saves: $killed kills, $left_by_kill leaving a temporary file"
[ "$stale" -eq 0 ] && pass "each start removes what the killed save before it left" ||
  fail "$stale rounds held more than one leftover"
[ "$after_start" -eq 0 ] && pass "$killed kills in saves: the next start leaves no temporary file of a save" ||
  fail "after the start $after_start temporary files of saves are left: $(ours "$dir" | tr '\n' ' ')"
cmp -s "$work/person.before" "$work/person.after" &&
  pass "a person's own ESPPARAM.DAT.* files, a folder, a link and a long file under the save's pattern: all kept" ||
  fail "a person's files changed: $(diff "$work/person.before" "$work/person.after" | head -5)"
found=$(od -An -tu1 -j21 -N1 "$dir/ESPPARAM.DAT" | tr -d ' ')
[ "$(stat -c %s "$dir/ESPPARAM.DAT")" -eq 26 ] && cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound "$found") &&
  pass "ESPPARAM.DAT is a whole record after the kills (sound $found)" ||
  fail "ESPPARAM.DAT is not a whole record after the kills"

# --- A start beside a save in flight: the save keeps its temporary file and ends. -------------
dir="$work/beside"
mkdir "$dir"
settings_with_sound 1 > "$dir/ESPPARAM.DAT"
(cd "$dir" && exec env LD_PRELOAD="$shim" MORVANE_SHIM_FILE='ESPPARAM.DAT.*' \
   MORVANE_SHIM_FSYNC=delay:1500 "$script" --keys "xCS2QQ" >/dev/null 2>"$dir.saver.err") &
pid=$!
for ((i = 0; i < 500; i++)); do [ -n "$(ours "$dir")" ] && break; sleep 0.01; done
in_flight=$(ours "$dir")
run "$dir" "xQ"
saver=0
wait "$pid" || saver=$?
pid=""
if [ -n "$in_flight" ] && [ "$saver" -eq 0 ] && [ "$status" -eq 0 ] &&
  cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound 2) && [ -z "$(temporaries "$dir")" ]; then
  pass "a start while a save is in its flush: the save ends with its record, nothing is left"
else
  fail "a start beside a save in flight: in flight '$in_flight', saver exit $saver, start exit $status, ESPPARAM.DAT sound $(od -An -tu1 -j21 -N1 "$dir/ESPPARAM.DAT"): $(head -c 200 "$dir.saver.err")"
fi
finish
