#!/usr/bin/env bash
# Kills morvane-script with SIGKILL at random moments of long runs in one working directory,
# round after round. A run saves the settings (once, or eight times over) and then answers 25
# trials. After every kill the record file holds the lines of every trial answered before it,
# each whole, at most the line in flight missing or cut; the next run's lines are whole; and
# ESPPARAM.DAT is 26 bytes: the record of the last save done, or of the one in flight. The
# record's hash chain checks after every kill: intact, or one line ahead of the record when a
# kill fell between a line's chain line and the line; never changed or unprotected.
# Lines are held against an uninterrupted run with the same keys, seed and clock; the frames on
# disk tell how far a killed run got, since frame i is written just before key i is read.
# Usage: crash_kill_test.sh BUILD_DIR [KILLS [SEED]]   (40 kills unless given; the soak in
# bench/crash_soak.sh runs many more)
set -euo pipefail
build=$(cd "${1:?usage: crash_kill_test.sh BUILD_DIR [KILLS [SEED]]}" && pwd)
kills=${2:-40}
RANDOM=${3:-1}
script="$build/morvane-script"
source "$(cd "$(dirname "$0")" && pwd)/chain_check.sh"

work=$(mktemp -d)
pid=""
trap 'set +e; [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

source "$(dirname "$0")/lib.sh"
size_of() { if [ -e "$1" ]; then stat -c %s "$1"; else echo 0; fi; }

sound_of() { od -An -tu1 -j21 -N1 "$1" | tr -d ' '; }

answers=""
for ((i = 0; i < 25; i++)); do answers+=$((i * 3 % 5 + 1)); done

# plan SAVES FIRST: sets $keys to x, SAVES times change defaults with sound set to FIRST, then
# the other mode, and so on, each saved with Q; then T, the 25 answers and Q. Sets $save_keys
# and $save_modes (the key number of each save's Q and the sound it stores) and $first_answer.
plan() {
  local saves=$1 mode=$2 b
  keys="x"
  save_keys=()
  save_modes=()
  for ((b = 0; b < saves; b++)); do
    keys+="CS${mode}Q"
    save_keys+=($((5 + 4 * b)))
    save_modes+=("$mode")
    mode=$((3 - mode))
  done
  first_answer=$((3 + 4 * saves))
  keys+="T${answers}"
}

# Sets $ref to the folder of an uninterrupted run of $keys from the settings file $1, made once.
reference() {
  local id
  id="$(printf '%s' "$keys" | sha1sum | cut -c1-12)-$(sha1sum < "$1" | cut -c1-12)"
  ref="$work/ref/$id"
  [ -d "$ref" ] && return
  mkdir -p "$ref"
  cp "$1" "$ref/ESPPARAM.DAT"
  local status=0
  (cd "$ref" && "$script" --keys "${keys}Q" > /dev/null 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "reference run: exit $status"
  [ "$(size_of "$ref/NONAME.ESP")" -eq $((25 * 45)) ] || fail "reference run: not 25 lines"
}

# Sleeps $1 microseconds without starting a process (read times out on a FIFO nobody writes).
mkfifo "$work/never"
exec 6<> "$work/never"
pause() { read -r -t "$(printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)))" -u 6 || true; }

# One run of $keys in $dir with its frames in $work/frames; KILL after $1 us unless it is over.
run_and_kill() {
  rm -rf "$work/frames"
  (cd "$dir" && exec "$script" --keys "${keys}Q" --frames "$work/frames" > /dev/null 2>&1) &
  pid=$!
  pause "$1"
  kill -KILL "$pid" 2>/dev/null || true
  status=0
  { wait "$pid"; } 2>/dev/null || status=$?
  pid=""
}

dir="$work/data"
mkdir "$dir"
settings_with_sound 1 > "$dir/ESPPARAM.DAT"

# How long a whole run of each kind takes here (the longest of three); the kills fall
# anywhere within it.
declare -A span=([1]=0 [8]=0)
for saves in 1 8; do
  plan "$saves" 2
  for i in 1 2 3; do
    rm -rf "$work/timing" && mkdir "$work/timing" && cp "$dir/ESPPARAM.DAT" "$work/timing/"
    start=$(date +%s%N)
    (cd "$work/timing" && "$script" --keys "${keys}Q" --frames "$work/timing/frames" > /dev/null 2>&1)
    took=$(( ($(date +%s%N) - start) / 1000 ))
    [ "$took" -le "${span[$saves]}" ] || span[$saves]=$took
  done
done
rm -rf "$work/timing"

landed=0 finished=0 lines_checked=0 partial_lines=0 lost=0 bad_settings=0 kills_in_save=0
chains_ahead=0 chains_wrong=0
for ((round = 1; round <= kills; round++)); do
  # Every other run spends most of its time saving the settings.
  saves=$(( round % 2 == 0 ? 8 : 1 ))
  plan "$saves" $((round / 2 % 2 + 1))
  cp "$dir/ESPPARAM.DAT" "$work/settings.before"
  cp "$dir/NONAME.ESP" "$work/record.before" 2>/dev/null || : > "$work/record.before"
  reference "$work/settings.before"

  delay=$(( (RANDOM * 32768 + RANDOM) % (${span[$saves]} + 1) ))
  run_and_kill "$delay"
  if [ "$status" -eq 137 ]; then
    landed=$((landed + 1))
  else
    # The run took less than the delay: later kills aim at a shorter span.
    finished=$((finished + 1))
    span[$saves]=$(( (span[$saves] + delay) / 2 ))
  fi
  [ "$status" -eq 137 ] || [ "$status" -eq 0 ] || fail "round $round: exit $status"

  # How far the run got: keys below the highest frame on disk were all handled.
  frames=0
  for frame in "$work/frames"/*.png; do
    [ -e "$frame" ] || continue
    number=$((10#$(basename "$frame" .png)))
    [ "$number" -le "$frames" ] || frames=$number
  done
  [ "$status" -ne 0 ] || frames=1000

  # ESPPARAM.DAT: 26 bytes, holding the sound of the last save handled or of the one in flight.
  allowed=" $(sound_of "$work/settings.before") "
  for b in "${!save_keys[@]}"; do
    if [ "${save_keys[$b]}" -lt "$frames" ]; then allowed=" ${save_modes[$b]} "; fi
    if [ "${save_keys[$b]}" -eq "$frames" ]; then
      allowed+="${save_modes[$b]} "
      kills_in_save=$((kills_in_save + 1))
    fi
  done
  if [ "$(size_of "$dir/ESPPARAM.DAT")" -ne 26 ]; then
    fail "round $round: ESPPARAM.DAT is $(size_of "$dir/ESPPARAM.DAT") bytes"
    bad_settings=$((bad_settings + 1))
    settings_with_sound 1 > "$dir/ESPPARAM.DAT"
  elif found=$(sound_of "$dir/ESPPARAM.DAT") && [[ "$allowed" != *" $found "* ]] ||
    ! cmp -s "$dir/ESPPARAM.DAT" <(settings_with_sound "$found"); then
    fail "round $round: ESPPARAM.DAT holds sound $(sound_of "$dir/ESPPARAM.DAT"), not one of$allowed"
    bad_settings=$((bad_settings + 1))
  fi

  if [ -e "$dir/NONAME.ESP" ]; then
    verdict=$(chain_verdict "$dir/NONAME.ESP" 2>/dev/null || echo "no chain")
    last=$(($(tr -cd '\n' < "$dir/NONAME.ESP" | wc -c) + $(tail -c 1 "$dir/NONAME.ESP" | tr -d '\n' | wc -c)))
    # A kill between a line's chain line and the line leaves the chain one line ahead. One
    # between the record's creation (its lock) and its first chain line leaves an empty record
    # with no chain: nothing was kept, so nothing needs one.
    case "$verdict" in
      intact) ;;
      "no chain") [ "$(size_of "$dir/NONAME.ESP")" -eq 0 ] ||
        { fail "round $round: the chain is $verdict"; chains_wrong=$((chains_wrong + 1)); } ;;
      "unwritten $((last + 1))") chains_ahead=$((chains_ahead + 1)) ;;
      *) fail "round $round: the chain is $verdict"; chains_wrong=$((chains_wrong + 1)) ;;
    esac
  fi

  # The record file: the old bytes, then a prefix of (an end for a cut last line) and the
  # uninterrupted run's lines.
  expected="$work/expected"
  cp "$work/record.before" "$expected"
  last=$(tail -c 1 "$expected" | od -An -tu1 | tr -d ' ')
  if [ -n "$last" ] && [ "$last" != 10 ]; then
    if [ "$last" = 13 ]; then printf '\n' >> "$expected"; else printf '\r\n' >> "$expected"; fi
  fi
  base=$(size_of "$expected")
  cat "$ref/NONAME.ESP" >> "$expected"
  # A run killed before its first trial in a fresh folder leaves no record file: 0 bytes.
  size=$(size_of "$dir/NONAME.ESP")
  if [ "$size" -gt "$(size_of "$expected")" ] ||
    { [ "$size" -gt 0 ] && ! cmp -s -n "$size" "$expected" "$dir/NONAME.ESP"; }; then
    fail "round $round: the record file is not the old lines followed by whole new ones" \
      "($size bytes of $(size_of "$expected") expected; $(cmp "$expected" "$dir/NONAME.ESP" 2>&1 | head -n 1))"
    continue
  fi
  written=$(( size > base ? size - base : 0 ))
  whole=$(( written / 45 ))
  lines_checked=$((lines_checked + whole))
  [ $((written % 45)) -eq 0 ] || partial_lines=$((partial_lines + 1))
  # Trial j is answered by key first_answer + j - 1.
  answered=$(( frames - first_answer ))
  [ "$answered" -ge 0 ] || answered=0
  [ "$answered" -le 25 ] || answered=25
  if [ "$whole" -lt "$answered" ]; then
    fail "round $round: $answered trials were answered before the kill but $whole lines are whole"
    lost=$((lost + answered - whole))
  fi
done

# A last run without a kill completes the file, and the summary counts every line in it.
plan 1 2
cp "$dir/ESPPARAM.DAT" "$work/settings.before"
reference "$work/settings.before"
status=0
(cd "$dir" && "$script" --keys "${keys}AQQ" --events "$work/events" > /dev/null 2>&1) ||
  status=$?
[ "$status" -eq 0 ] || fail "the run after the kills: exit $status"
lines=$(tr -cd '\n' < "$dir/NONAME.ESP" | wc -c)
grep -q " text 0 0 You have made $lines attemps\$" "$work/events" ||
  fail "the summary does not count the $lines lines of the file"
[ "$(tail -c $((25 * 45)) "$dir/NONAME.ESP" | sha1sum)" = "$(sha1sum < "$ref/NONAME.ESP")" ] ||
  fail "the run after the kills did not append 25 whole lines"
verdict=$(chain_verdict "$dir/NONAME.ESP")
[ "$verdict" = intact ] || fail "the chain after the kills is $verdict"
gaps=$(grep -c '^gap ' "$dir/NONAME.ESP.chain" || true)
[ "$gaps" -eq 0 ] || fail "the kills left $gaps gaps in the chain"
unwritten=$(grep -c '^unwritten ' "$dir/NONAME.ESP.chain" || true)

# A kill in a save may leave that save's temporary file, under a name of its own; each start
# removes what the kills before it left, so after the last run none is there.
temporaries_left=0
for name in $(temporaries "$dir"); do
  temporaries_left=$((temporaries_left + 1))
  fail "a file is left after the last start: $name, $(size_of "$dir/$name") bytes"
done

echo "kills: $kills ($landed during a run, $finished after it ended; delays at last up to" \
  "${span[1]} us and ${span[8]} us)"
echo "kills during a settings save: $kills_in_save; lines checked: $lines_checked;" \
  "lines in flight left cut: $partial_lines"
echo "lines lost: $lost; settings files not 26 bytes or not a saved record: $bad_settings;" \
  "lines in the file: $lines"
echo "chains one line ahead of the record after a kill: $chains_ahead; chains found changed or" \
  "unprotected: $chains_wrong; gaps noted in the chain: $gaps; lines noted unwritten: $unwritten"
echo "temporary files left by kills during a save: $temporaries_left"
finish
