#!/usr/bin/env bash
# Several instances of the program in one folder at once: eight answering 25 trials each,
# round after round, every line held against the same run made alone; two instances filling a
# small disk. The fault shim slows down or splits the writes to widen every race window.
# Usage: instances_test.sh BUILD_DIR [ROUNDS]   (20 rounds of eight appenders unless given)
set -euo pipefail
build=$(cd "${1:?usage: instances_test.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
script="$build/morvane-script"

# Re-run inside a private mount namespace, so that the tmpfs mounted here vanishes with the test.
source "$(dirname "$0")/lib.sh"
in_private_mount_namespace "$@"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_fault_shim "$work"

old_lines() {
  local i
  for ((i = 0; i < $1; i++)); do printf '33H24152311C1993- 7- 414: 5: 9    3NONAME  \r\n'; done
}

answers=""
for ((i = 0; i < 25; i++)); do answers+=$((i * 3 % 5 + 1)); done
keys="xT${answers}Q"

# Instance i answers on day i of January 2001 with seed i, so its lines are told apart by date.
clock_of() { echo "2001-01-0$1 12:00:00"; }
date_of() { echo "2001- 1- $1"; }

# start DIR I LOG [ENV...]: instance I in DIR in the background, its event log in LOG and its
# standard error in LOG.err; the pid goes to the array `pids`.
start() {
  local dir=$1 i=$2 log=$3
  shift 3
  (cd "$dir" && exec env "$@" "$script" --seed "$i" --clock "$(clock_of "$i")" --keys "$keys" \
     --events "$log" >/dev/null 2>"$log.err") &
  pids+=($!)
}

# The lines instance I writes alone: what its lines must be wherever they land among others'.
mkdir "$work/ref"
for i in 1 2 3 4 5 6 7 8; do
  dir="$work/ref/$i"
  mkdir "$dir"
  settings_with_sound 1 > "$dir/ESPPARAM.DAT"
  pids=()
  start "$dir" "$i" "$dir.events"
  wait "${pids[0]}" || fail "reference run $i: exit code $?"
  [ "$(stat -c %s "$dir/NONAME.ESP")" -eq $((25 * 45)) ] || fail "reference run $i: not 25 lines"
done

# own_lines FILE I: the lines of FILE dated as instance I's, in file order.
own_lines() { LC_ALL=C awk -v d="$(date_of "$2")" 'substr($0, 13, 10) == d' "$1"; }

# Lines that are not whole trial lines of one of the instances, and a last line without its end.
foreign_lines() {
  LC_ALL=C grep -a -v -E "^[1-5][1-5][HM][1-3][1-5]{5}[1-4][1-4][CP]2001- 1- [1-8].{21}"$'\r'"\$" "$1" || true
  [ ! -s "$1" ] || [ "$(tail -c 1 "$1" | od -An -tu1 | tr -d ' ')" = 10 ] || echo "(no line end at the end)"
}

# --- Eight instances answering at once, each round in a new folder, so the first append of
# each round also races to create the record file. Every other round splits each write. -------
lines_checked=0
bad_rounds=0
for ((round = 1; round <= rounds; round++)); do
  dir="$work/append-$round"
  mkdir "$dir"
  settings_with_sound 1 > "$dir/ESPPARAM.DAT"
  environment=(MORVANE_SHIM_NONE=1)
  if ((round % 2 == 0)); then
    environment=(LD_PRELOAD="$shim" MORVANE_SHIM_FILE=NONAME.ESP MORVANE_SHIM_WRITE=split:2)
  fi
  pids=()
  for i in 1 2 3 4 5 6 7 8; do start "$dir" "$i" "$dir.$i.events" "${environment[@]}"; done
  round_ok=1
  for i in 1 2 3 4 5 6 7 8; do
    status=0
    wait "${pids[$((i - 1))]}" || status=$?
    if [ "$status" -ne 0 ]; then
      fail "round $round: instance $i ended with $status: $(head -c 200 "$dir.$i.events.err")"
      round_ok=0
    fi
    grep -q 'Disk Problems' "$dir.$i.events" && { fail "round $round: instance $i showed Disk Problems"; round_ok=0; }
  done
  file="$dir/NONAME.ESP"
  for i in 1 2 3 4 5 6 7 8; do
    if ! cmp -s <(own_lines "$file" "$i") "$work/ref/$i/NONAME.ESP"; then
      fail "round $round: instance $i's lines differ from its run alone"
      round_ok=0
    fi
  done
  foreign=$(foreign_lines "$file" | head -n 3)
  [ -z "$foreign" ] || { fail "round $round: lines of no instance: $(echo "$foreign" | od -c | head -n 4)"; round_ok=0; }
  lines_checked=$((lines_checked + $(wc -l < "$file")))
  [ "$round_ok" = 1 ] || bad_rounds=$((bad_rounds + 1))
  rm -rf "$dir" "$dir".*
done
[ "$bad_rounds" -eq 0 ] &&
  pass "eight instances appending at once, $rounds rounds: every line whole, none lost or added" ||
  fail "eight instances appending at once: $bad_rounds of $rounds rounds went wrong"
echo "record lines checked: $lines_checked"

# --- Two instances filling a small disk: each keeps every line it went on from, and a failed
# append takes back only its own bytes. -----------------------------------------------------
mnt="$work/disk"
mkdir "$mnt"
if [ "${MORVANE_FAULT_NAMESPACE:-}" = 1 ] && mount -t tmpfs -o size=12k,mode=755 tmpfs "$mnt" 2>/dev/null; then
  old="$work/old.ESP"
  old_lines 80 > "$old"  # 3600 bytes: eleven more lines fit in the page, the twelfth does not
  full_bad=0
  for ((round = 1; round <= 20; round++)); do
    rm -f "$mnt"/*
    settings_with_sound 1 > "$mnt/ESPPARAM.DAT"
    cp "$old" "$mnt/NONAME.ESP"
    head -c 4096 /dev/zero > "$mnt/filler"
    pids=()
    for i in 1 2; do
      start "$mnt" "$i" "$work/full.$i.events" LD_PRELOAD="$shim" MORVANE_SHIM_FILE=NONAME.ESP \
        MORVANE_SHIM_WRITE=delay:3
    done
    for i in 1 2; do
      status=0
      wait "${pids[$((i - 1))]}" || status=$?
      # Each answer read after T whose append came back is a line the instance went on from.
      answered=$(awk '$2 == "key" && seen && $3 >= 49 && $3 <= 53 {n++} $2 == "key" && $3 == 84 {seen = 1} END {print n + 0}' \
        "$work/full.$i.events")
      case $status in
        0) kept=$answered ;;
        101) kept=$((answered - 1)) ;;
        *) fail "full disk round $round: instance $i ended with $status"; full_bad=$((full_bad + 1)); continue ;;
      esac
      own_lines "$mnt/NONAME.ESP" "$i" > "$work/full.$i.lines"
      got=$(( $(stat -c %s "$work/full.$i.lines") / 45 ))
      if [ "$got" -lt "$kept" ] || ! cmp -s "$work/full.$i.lines" <(head -c $((got * 45)) "$work/ref/$i/NONAME.ESP"); then
        fail "full disk round $round: instance $i went on from $kept lines, $got of them are in the file as written alone"
        full_bad=$((full_bad + 1))
      fi
    done
    cmp -s -n "$(stat -c %s "$old")" "$old" "$mnt/NONAME.ESP" || { fail "full disk round $round: the old lines changed"; full_bad=$((full_bad + 1)); }
    rest=$(tail -c +$(( $(stat -c %s "$old") + 1 )) "$mnt/NONAME.ESP" > "$work/full.rest"; foreign_lines "$work/full.rest" | head -n 2)
    [ -z "$rest" ] || { fail "full disk round $round: a broken line: $rest"; full_bad=$((full_bad + 1)); }
  done
  umount "$mnt"
  [ "$full_bad" -eq 0 ] && pass "two instances filling a disk, 20 rounds: no line lost that an instance went on from, none broken" ||
    fail "two instances filling a disk: $full_bad faults"
else
  echo "note: no tmpfs could be mounted here; the two instances on a full disk were not run"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
