#!/usr/bin/env bash
# The hash chain the program keeps beside its record file, held against sha256sum over the
# record's bytes: a 25-trial run, a record that had lines before its chain, the stop between a
# record line's chain line and the line, a line appended by hand, an older chain gone on with,
# records no longer as long as the chain says, and a chain write that fails on a full disk or
# past a file-size limit (the trial stays, and the next run notes the gap).
# Usage: chain_file_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: chain_file_test.sh BUILD_DIR}" && pwd)
script="$build/morvane-script"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/chain_check.sh"

# Re-run inside a private mount namespace, so that a tmpfs mounted here vanishes with the test.
source "$(dirname "$0")/lib.sh"
in_private_mount_namespace "$@"

work=$(mktemp -d)
trap 'mountpoint -q "$work/disk" 2>/dev/null && umount "$work/disk"; rm -rf "$work"' EXIT

old_lines() {
  local i
  for ((i = 0; i < $1; i++)); do printf '33H24152311C1993- 7- 414: 5: 9%5dNONAME  \r\n' "$i"; done
}
# run DIR KEYS [WRAPPER...]: morvane-script in DIR, exit code in $status; SIGXFSZ ignored so that
# a write past a file-size limit fails instead of killing.
run() {
  local dir=$1 keys=$2
  shift 2
  status=0
  (cd "$dir" && trap '' XFSZ && exec "$@" "$script" --keys "$keys" > /dev/null 2>&1) || status=$?
}
new_folder() { mkdir -p "$1" && rm -rf "${1:?}"/* && default_settings > "$1/ESPPARAM.DAT"; }

answers=""
for ((i = 0; i < 25; i++)); do answers+=$((i * 3 % 5 + 1)); done

# --- A 25-trial run: one chain line a record line, each as sha256sum gives it. ------------
dir="$work/run"
new_folder "$dir"
run "$dir" "xT${answers}QQ"
[ "$status" -eq 0 ] || fail "25-trial run: exit $status"
[ "$(stat -c %s "$dir/NONAME.ESP")" -eq $((25 * 45)) ] || fail "25-trial run: not 25 record lines"
if cmp -s <(chain_of "$dir/NONAME.ESP") "$dir/NONAME.ESP.chain"; then
  pass "25-trial run: the chain is sha256sum's, line for line"
else
  fail "25-trial run: the chain differs from sha256sum's"
  diff <(chain_of "$dir/NONAME.ESP") "$dir/NONAME.ESP.chain" | head -6
fi
[ "$(chain_verdict "$dir/NONAME.ESP")" = intact ] || fail "25-trial run: the chain does not check"

# A second run goes on from the first run's head.
run "$dir" "xT12QQ"
cmp -s <(chain_of "$dir/NONAME.ESP") "$dir/NONAME.ESP.chain" &&
  pass "a second run extends the chain from its head" || fail "a second run: the chain differs"

# --- A record with lines before its chain: they are covered, and the chain says so. -------
dir="$work/adopted"
new_folder "$dir"
old_lines 7 > "$dir/NONAME.ESP"
run "$dir" "xT12QQ"
if cmp -s <(chain_adopted "$dir/NONAME.ESP" 8) "$dir/NONAME.ESP.chain"; then
  pass "a record without a chain: protected from line 8, lines 1 to 9 chained"
else
  fail "a record without a chain: $(head -c 300 "$dir/NONAME.ESP.chain")"
fi

# --- The stop between the two writes: the chain's line for a record line is made before the
# line, so a stop leaves the chain one line ahead; the next trial withdraws it. -----------
dir="$work/stopped"
new_folder "$dir"
run "$dir" "xT123QQ"
f="$dir/NONAME.ESP"
# The line the program would have made for a fourth trial, then stopped before writing it.
never="15M12345441C1993- 7- 414: 5: 9    1NONAME  "
chain_next "$(chain_last_hash "$f.chain")" "4 180"$'\n'"$never"
echo "4 180 $chain_hash" >> "$f.chain"
pending=$chain_hash
cp "$f.chain" "$work/stopped.chain"
[ "$(chain_verdict "$f")" = "unwritten 4" ] &&
  pass "a stop before the record line: the chain one line ahead, still intact" ||
  fail "a stop before the record line: $(chain_verdict "$f")"
# A chain line cut short in its write is cut off before the next one.
printf '5 225 0f3a' >> "$f.chain"
run "$dir" "xT1QQ"
if cmp -s <(cat "$work/stopped.chain"; chain_mark "$pending" "unwritten 4"
            chain_from "$f" 4 "$chain_hash") "$f.chain"; then
  pass "after a stop: the cut line goes, unwritten 4 is noted, the new line 4 chained"
else
  fail "after a stop: $(tail -n 3 "$f.chain" | tr '\n' '|')"
fi
[ "$(chain_verdict "$f")" = intact ] || fail "after a noted stop the chain does not check"

# A line appended by hand is never taken for that stop, before the next trial or after it.
old_lines 1 >> "$f"
[ "$(chain_verdict "$f")" = "unprotected 5-5" ] &&
  pass "a line appended by hand: unprotected" || fail "a line appended by hand: $(chain_verdict "$f")"
cp "$f.chain" "$work/hand.chain"
run "$dir" "xT1QQ"
if cmp -s <(cat "$work/hand.chain"; chain_mark "$(chain_last_hash "$work/hand.chain")" "gap 5 5"
            chain_from "$f" 6 "$chain_hash") "$f.chain"; then
  pass "the next trial notes the hand's line as gap 5 5"
else
  fail "after a line by hand: $(tail -n 2 "$f.chain" | tr '\n' '|')"
fi
[ "$(chain_verdict "$f")" = "unprotected 5-5" ] || fail "a noted gap: $(chain_verdict "$f")"

# --- Record lines 100 and more: the append reads the ends of the two files. ----------------
dir="$work/long"
new_folder "$dir"
old_lines 150 > "$dir/NONAME.ESP"
chain_of "$dir/NONAME.ESP" > "$dir/NONAME.ESP.chain"
cp "$dir/NONAME.ESP.chain" "$work/long.chain"
run "$dir" "xT12QQ"
if cmp -s <(chain_of "$dir/NONAME.ESP") "$dir/NONAME.ESP.chain"; then
  pass "a 150-line record: lines 151 and 152 chained"
else
  fail "a 150-line record: $(tail -n 3 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
fi

# A chain an older program wrote: kept as it is, and gone on with in the second form.
for from in 100 1000000; do
  dir="$work/older"
  new_folder "$dir"
  old_lines 150 > "$dir/NONAME.ESP"
  chain_first_form "$dir/NONAME.ESP" "$from" > "$dir/NONAME.ESP.chain"
  cp "$dir/NONAME.ESP.chain" "$work/older.chain"
  run "$dir" "xT12QQ"
  chain_next "$(chain_last_hash "$work/older.chain")" "version 2"
  if cmp -s <(cat "$work/older.chain"; echo "version 2"; chain_from "$dir/NONAME.ESP" 151 "$chain_hash") \
    "$dir/NONAME.ESP.chain"; then
    pass "an older chain (lengths from line $from): kept, then version 2 and the new lines"
  else
    fail "an older chain (lengths from line $from): $(tail -n 3 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
  fi
  [ "$(chain_verdict "$dir/NONAME.ESP")" = intact ] ||
    fail "an older chain, gone on with: $(chain_verdict "$dir/NONAME.ESP")"
done

# A record that is no longer as long as its chain says, or longer: the two trials' lines are
# chained as the whole files show them, or the chain is left alone when the record no longer
# reaches it; the check then finds what it found before.
# name | change to the record $f | keys | the chain lines expected after the old ones | verdict
head150=$(chain_last_hash "$work/long.chain")
gap151=$(chain_next "$head150" "gap 151 151"; echo "$chain_hash")
unwritten150=$(chain_next "$head150" "unwritten 150"; echo "$chain_hash")
cases=(
  "a line made longer by an editor|sed -i '20s/\r\$/ \r/' \$f|xT12QQ|chain_from \$f 151 $head150|changed 20"
  "line ends made LF by an editor|sed -i 's/\r\$//' \$f|xT12QQ|chain_from \$f 151 $head150|intact"
  "a line appended by a program that keeps no chain|old_lines 1 >> \$f|xT1QQ|echo 'gap 151 151 $gap151'; chain_from \$f 152 $gap151|unprotected 151-151"
  "the last line cut (as a stop before it was written leaves it)|sed -i '\$d' \$f|xT12QQ|echo 'unwritten 150 $unwritten150'; chain_from \$f 150 $unwritten150|intact"
  "the last three lines cut|sed -i '148,\$d' \$f|xT12QQ|:|changed 148"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name change keys expected verdict <<< "$entry"
  dir="$work/disagrees"
  new_folder "$dir"
  old_lines 150 > "$dir/NONAME.ESP"
  cp "$work/long.chain" "$dir/NONAME.ESP.chain"
  f="$dir/NONAME.ESP"
  eval "$change"
  run "$dir" "$keys"
  [ "$status" -eq 0 ] || fail "$name: exit $status"
  if cmp -s <(cat "$work/long.chain"; eval "$expected") "$dir/NONAME.ESP.chain"; then
    pass "$name: the chain goes on as the whole files show"
  else
    fail "$name: $(tail -n 3 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
  fi
  found=$(chain_verdict "$f")
  [ "$found" = "$verdict" ] && pass "$name: $verdict" || fail "$name: expected $verdict, found $found"
done

# --- A chain write that fails: the trial stays, the next run notes the gap. ---------------
# 56 record lines (2520 bytes) and their chain (4065 bytes): a trial's record line fits under
# 4100 bytes, its chain line does not.
prepare_full() {
  new_folder "$1"
  old_lines 56 > "$1/NONAME.ESP"
  chain_of "$1/NONAME.ESP" > "$1/NONAME.ESP.chain"
  [ "$(stat -c %s "$1/NONAME.ESP.chain")" -eq 4065 ] || fail "the 56-line chain is not 4065 bytes"
  cp "$1/NONAME.ESP.chain" "$work/full.chain"
}
# check_failed_chain NAME DIR: two trials recorded, the chain untouched, and a next run with
# room that notes lines 57 and 58 as a gap and chains line 59.
check_failed_chain() {
  local name=$1 dir=$2
  [ "$status" -eq 0 ] && pass "$name: the run goes on to its end" || fail "$name: exit $status"
  [ "$(stat -c %s "$dir/NONAME.ESP")" -eq $((58 * 45)) ] &&
    pass "$name: both trials are recorded" || fail "$name: $(stat -c %s "$dir/NONAME.ESP") record bytes"
  cmp -s "$dir/NONAME.ESP.chain" "$work/full.chain" &&
    pass "$name: the chain is as it was, nothing of the failed write left" ||
    fail "$name: the chain changed ($(stat -c %s "$dir/NONAME.ESP.chain") bytes)"
  [ "$(chain_verdict "$dir/NONAME.ESP")" = "unprotected 57-58" ] ||
    fail "$name: $(chain_verdict "$dir/NONAME.ESP")"
}
check_gap_noted() {
  local name=$1 dir=$2
  [ "$status" -eq 0 ] || fail "$name, next run: exit $status"
  if cmp -s <(cat "$work/full.chain"; chain_mark "$(chain_last_hash "$work/full.chain")" "gap 57 58"
              chain_from "$dir/NONAME.ESP" 59 "$chain_hash") "$dir/NONAME.ESP.chain"; then
    pass "$name: the next run notes gap 57 58 and chains line 59"
  else
    fail "$name, next run: $(tail -n 2 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
  fi
  [ "$(chain_verdict "$dir/NONAME.ESP")" = "unprotected 57-58" ] ||
    fail "$name: the chain with its gap: $(chain_verdict "$dir/NONAME.ESP")"
}

# --- A chain that cannot be written because something else stands in its place: the trials
# are kept, the run ends as always, and each trial's event log says so. ---------------------
# name | what stands under the chain's name
blocked=(
  "a folder|mkdir \$dir/NONAME.ESP.chain"
  "a pipe|mkfifo \$dir/NONAME.ESP.chain"
  "a link|: > \$dir/other; ln -s other \$dir/NONAME.ESP.chain"
)
for entry in "${blocked[@]}"; do
  IFS='|' read -r name make <<< "$entry"
  dir="$work/blocked"
  rm -rf "$dir"
  new_folder "$dir"
  eval "$make"
  status=0
  (cd "$dir" && timeout 20 "$script" --keys "xT123QQ" --events "$work/events" > /dev/null 2>&1) ||
    status=$?
  said=$(grep -c ' chain failed NONAME.ESP.chain$' "$work/events" || true)
  [ "$status" -eq 0 ] && [ "$(stat -c %s "$dir/NONAME.ESP")" -eq $((3 * 45)) ] && [ "$said" -eq 3 ] &&
    pass "a chain that is $name: three trials kept, each said unchained in the event log" ||
    fail "a chain that is $name: exit $status, $(stat -c %s "$dir/NONAME.ESP") bytes, said $said times"
done
# A chain that no longer continues its record is left as it stands, and that is said too.
dir="$work/blocked"
new_folder "$dir"
run "$dir" "xT123QQ"
sed -i '2,$d' "$dir/NONAME.ESP"
(cd "$dir" && "$script" --keys "xT1QQ" --events "$work/events" > /dev/null 2>&1) || true
grep -q ' chain broken NONAME.ESP.chain$' "$work/events" &&
  pass "a chain left as it stands: said in the event log" || fail "a chain left as it stands: not said"

dir="$work/limit"
prepare_full "$dir"
run "$dir" "xT12QQ" prlimit --fsize=4100
check_failed_chain "chain write past a file-size limit" "$dir"
run "$dir" "xT3QQ"
check_gap_noted "chain write past a file-size limit" "$dir"

mnt="$work/disk"
mkdir "$mnt"
if [ "${MORVANE_FAULT_NAMESPACE:-}" = 1 ] && mount -t tmpfs -o size=12k,mode=755 tmpfs "$mnt" 2>/dev/null; then
  # Three pages: the settings, the record file and the chain file; none is free.
  prepare_full "$mnt"
  run "$mnt" "xT12QQ"
  check_failed_chain "chain write on a full disk" "$mnt"
  mount -o remount,size=64k "$mnt"
  run "$mnt" "xT3QQ"
  check_gap_noted "chain write on a full disk" "$mnt"
  umount "$mnt"
else
  echo "note: no tmpfs could be mounted here; the file-size limit stood in for the full disk"
fi

finish
