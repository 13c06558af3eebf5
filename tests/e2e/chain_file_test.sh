#!/usr/bin/env bash
# The hash chain the program keeps beside its record file, held against sha256sum over the
# record's bytes: a 25-trial run, a record that had lines before its chain, the stop between a
# line and its hash, the record's length in the chain from line 100 on (an older chain without
# it, and records no longer as long as the chain says), and a chain write that fails on a full
# disk or past a file-size limit (the trial stays, and the next run notes the gap).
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

# --- A 25-trial run: one hash line a record line, each as sha256sum gives it. -------------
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
[ "$(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")" = intact ] ||
  fail "25-trial run: the chain does not check"

# A second run goes on from the first run's head.
run "$dir" "xT12QQ"
cmp -s <(chain_of "$dir/NONAME.ESP") "$dir/NONAME.ESP.chain" &&
  pass "a second run extends the chain from its head" || fail "a second run: the chain differs"

# --- A record with lines before its chain: they are covered, and the chain says so. -------
dir="$work/adopted"
new_folder "$dir"
old_lines 7 > "$dir/NONAME.ESP"
run "$dir" "xT12QQ"
if cmp -s <(echo "protected-from 8"; chain_of "$dir/NONAME.ESP") "$dir/NONAME.ESP.chain"; then
  pass "a record without a chain: protected from line 8, lines 1 to 9 chained"
else
  fail "a record without a chain: $(head -c 200 "$dir/NONAME.ESP.chain")"
fi

# --- The stop between a line and its hash: the next line's entry names the gap. ----------
dir="$work/behind"
new_folder "$dir"
run "$dir" "xT123QQ"
cp "$dir/NONAME.ESP.chain" "$work/behind.chain"
old_lines 1 >> "$dir/NONAME.ESP"
[ "$(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")" = "behind 4" ] ||
  fail "a line without its hash is not the honest gap: $(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")"
# A hash line cut short in its write is cut off before the next one.
printf '4 0f3a' >> "$dir/NONAME.ESP.chain"
run "$dir" "xT1QQ"
chain_next "$(tail -n 1 "$work/behind.chain" | cut -d' ' -f2)" "$(sed -n '5s/\r$//p' "$dir/NONAME.ESP")"
if cmp -s <(cat "$work/behind.chain"; echo "gap 4 4"; echo "5 $chain_hash") "$dir/NONAME.ESP.chain"; then
  pass "after a stop between the writes: the cut hash line goes, gap 4 4 is noted, line 5 chained"
else
  fail "after a stop between the writes: $(tail -n 3 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
fi
[ "$(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")" = intact ] ||
  fail "after a noted gap the chain does not check"

# --- From record line 100 on, each hash line holds the record's length through the line. ---
dir="$work/long"
new_folder "$dir"
old_lines 150 > "$dir/NONAME.ESP"
chain_of "$dir/NONAME.ESP" > "$dir/NONAME.ESP.chain"
cp "$dir/NONAME.ESP.chain" "$work/long.chain"
run "$dir" "xT12QQ"
if cmp -s <(chain_of "$dir/NONAME.ESP") "$dir/NONAME.ESP.chain"; then
  pass "a 150-line record: lines 151 and 152 chained with the record's length"
else
  fail "a 150-line record: $(tail -n 3 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
fi

# A chain an earlier program wrote, without lengths: read through once, then gone on with.
dir="$work/older"
new_folder "$dir"
old_lines 150 > "$dir/NONAME.ESP"
chain_of "$dir/NONAME.ESP" 1000000 > "$dir/NONAME.ESP.chain"
cp "$dir/NONAME.ESP.chain" "$work/older.chain"
run "$dir" "xT12QQ"
if cmp -s <(cat "$work/older.chain"; chain_of "$dir/NONAME.ESP" | tail -n 2) "$dir/NONAME.ESP.chain"; then
  pass "a chain without lengths: kept as it is, its next lines hold the length"
else
  fail "a chain without lengths: $(tail -n 3 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
fi
[ "$(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")" = intact ] ||
  fail "a chain without lengths, gone on with: $(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")"

# A record that is no longer as long as its chain says, or longer: the two trials' lines are
# chained as the whole files show them, or the chain is left alone when the record no longer
# reaches past it; the check then finds what it found before.
# name | change to the record $f | keys | the chain lines expected after the old ones | verdict
head150=$(tail -n 1 "$work/long.chain" | cut -d' ' -f2)
cases=(
  "a line made longer by an editor|sed -i '20s/\r\$/ \r/' \$f|xT12QQ|chain_from \$f 151 $head150|changed 20"
  "line ends made LF by an editor|sed -i 's/\r\$//' \$f|xT12QQ|chain_from \$f 151 $head150|intact"
  "a line appended by a program that keeps no chain|old_lines 1 >> \$f|xT1QQ|echo 'gap 151 151'; chain_from \$f 152 $head150|intact"
  "the last line cut|sed -i '\$d' \$f|xT12QQ|chain_from \$f 151 $head150|changed 150"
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
  found=$(chain_verdict "$f" "$dir/NONAME.ESP.chain")
  [ "$found" = "$verdict" ] && pass "$name: $verdict" || fail "$name: expected $verdict, found $found"
done

# --- A chain write that fails: the trial stays, the next run notes the gap. ---------------
# 60 record lines (2700 bytes) and their chain (4071 bytes): a trial's record line fits under
# 4100 bytes, its hash line does not.
prepare_full() {
  new_folder "$1"
  old_lines 60 > "$1/NONAME.ESP"
  chain_of "$1/NONAME.ESP" > "$1/NONAME.ESP.chain"
  [ "$(stat -c %s "$1/NONAME.ESP.chain")" -eq 4071 ] || fail "the 60-line chain is not 4071 bytes"
  cp "$1/NONAME.ESP.chain" "$work/full.chain"
}
# check_failed_chain NAME DIR: two trials recorded, the chain untouched, and a next run with
# room that notes lines 61 and 62 as a gap and chains line 63.
check_failed_chain() {
  local name=$1 dir=$2
  [ "$status" -eq 0 ] && pass "$name: the run goes on to its end" || fail "$name: exit $status"
  [ "$(stat -c %s "$dir/NONAME.ESP")" -eq $((62 * 45)) ] &&
    pass "$name: both trials are recorded" || fail "$name: $(stat -c %s "$dir/NONAME.ESP") record bytes"
  cmp -s "$dir/NONAME.ESP.chain" "$work/full.chain" &&
    pass "$name: the chain is as it was, nothing of the failed write left" ||
    fail "$name: the chain changed ($(stat -c %s "$dir/NONAME.ESP.chain") bytes)"
  [ "$(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")" = "unprotected 61 62" ] ||
    fail "$name: $(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")"
}
check_gap_noted() {
  local name=$1 dir=$2
  [ "$status" -eq 0 ] || fail "$name, next run: exit $status"
  chain_next "$(tail -n 1 "$work/full.chain" | cut -d' ' -f2)" "$(sed -n '63s/\r$//p' "$dir/NONAME.ESP")"
  if cmp -s <(cat "$work/full.chain"; echo "gap 61 62"; echo "63 $chain_hash") "$dir/NONAME.ESP.chain"; then
    pass "$name: the next run notes gap 61 62 and chains line 63"
  else
    fail "$name, next run: $(tail -n 2 "$dir/NONAME.ESP.chain" | tr '\n' '|')"
  fi
  [ "$(chain_verdict "$dir/NONAME.ESP" "$dir/NONAME.ESP.chain")" = intact ] ||
    fail "$name: the chain with its gap does not check"
}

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
