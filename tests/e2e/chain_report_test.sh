#!/usr/bin/env bash
# morvane-report's check of a record against its chain, on copies of a record the program wrote
# and then changed by hand: each kind of change found at its line, every way of fooling the chain
# with its own lines (forged gaps, a chain of gaps, a line added by hand, the last line edited
# with its chain line dropped) never read as intact, a chain computed anew by a script of its own
# read as intact with the words that say it cannot be told apart, an older chain's weaker word,
# and the head it prints equal to sha256sum's.
# Usage: chain_report_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: chain_report_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/chain_check.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/lib.sh"

# The chain key of the report's only input, as "status first_changed_line uncovered".
chain_key() {
  "$build/morvane-report" --format json "$1" | /usr/bin/python3 -c '
import json, sys
chain = json.load(sys.stdin)["inputs"][0]["chain"]
if chain is None:
    print("null")
else:
    gaps = ",".join("%d-%d" % (g["first"], g["last"]) for g in chain["uncovered"]) or "-"
    print(chain["status"], chain["first_changed_line"], gaps, chain["head"], chain["head_line"])'
}

dir="$work/run"
mkdir "$dir"
printf '\x01\x00\x01\x00\x32\x0aNONAME.ESP\0\0\0\0\0\x01\x00\x01\x00\x43' > "$dir/ESPPARAM.DAT"
answers=""
for ((i = 0; i < 25; i++)); do answers+=$((i * 3 % 5 + 1)); done
(cd "$dir" && "$build/morvane-script" --keys "xT${answers}QQ" > /dev/null 2>&1) ||
  fail "the 25-trial run did not end with exit 0"
record="$dir/NONAME.ESP"
head25=$(chain_last_hash "$record.chain")

# A whole chain computed anew over a record, as anyone can: Python's hashlib, apart from the
# program and from chain_check.sh.
recompute() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import hashlib, sys
lines = open(sys.argv[1], "rb").read().split(b"\n")[:-1]
h = hashlib.sha256(hashlib.sha256(b"MORVANE record chain, version 1").digest() + b"version 2").digest()
out, length = ["version 2"], 0
for n, line in enumerate(lines, 1):
    length += len(line) + 1
    h = hashlib.sha256(h + b"%d %d\n" % (n, length) + line.rstrip(b"\r")).digest()
    out.append("%d %d %s" % (n, length, h.hex()))
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
}
# Line 7's outcome turned, H to M or M to H.
toggle7() { sed -i '7s/^\(..\)H/\1M/;t;7s/^\(..\)M/\1H/' "$f"; }
hit='33H24152311C1993- 7- 414: 5: 9    3NONAME  \r'
# Eight hits put in after line 10, their chain lines forged as gaps and the later lines renumbered.
forge_gaps() {  # FORM: "first" (unhashed gap lines) or "second" (with a made-up hash)
  local hash=""
  [ "$1" = first ] || hash=" $(printf '%064d' 0)"
  sed -i "10r /dev/stdin" "$f" < <(for i in 1 2 3 4 5 6 7 8; do printf '%s\n' "$hit"; done)
  awk -v hash="$hash" '$1 ~ /^[0-9]+$/ && $1 > 10 { $1 += 8; if (NF == 3) $2 += 8 * 45 }
    { print } $1 == 10 { print "gap 11 18" hash }' "$f.chain" > "$f.forged" && mv "$f.forged" "$f.chain"
}
# name | the change (sed over the record, or a shell command on $f) | expected status and line
cases=(
  "unchanged|:|intact None - $head25 25"
  "column 3 of line 7 edited|sed -i '7s/^\\(..\\)H/\\1M/;t;7s/^\\(..\\)M/\\1H/' \$f|changed 7"
  "a blank in line 16 made a 0|sed -i '16s/ /0/' \$f|changed 16"
  "line 4 deleted|sed -i '4d' \$f|changed 4"
  "the first line deleted|sed -i '1d' \$f|changed 1"
  "a line inserted before line 10|sed -i '10i 33H24152311C1993- 7- 414: 5: 9    3NONAME  \\r' \$f|changed 10"
  "lines 12 and 13 swapped|sed -i '12{h;d};13G' \$f|changed 12"
  "the last three lines cut|sed -i '23,\$d' \$f|changed 23"
  "the record emptied|: > \$f|changed 1"
  "two lines more than the chain|printf '33H24152311C1993- 7- 414: 5: 9    3NONAME  \\r\\n%.0s' 1 2 >> \$f|unprotected None 26-27 $head25 25"
  "no chain file|rm \$f.chain|null"
  # Every way of fooling the chain with its own lines.
  "eight lines put in under forged gap lines|forge_gaps first|changed 11"
  "eight lines put in under gap lines with a made-up hash|forge_gaps second|changed 11"
  "a chain of gaps only over an edited record|sed -i '7s/M/H/' \$f; echo 'gap 1 25' > \$f.chain|unprotected None 1-25 None None"
  "one line appended by hand|printf '%s\\n' \"\$hit\" >> \$f|unprotected None 26-26 $head25 25"
  "the last line edited, its chain line dropped|sed -i '25s/ NONAME/XNONAME/' \$f; sed -i '\$d' \$f.chain|unprotected None 25-25"
  # Only this one reads intact, with the words that say what that is worth.
  "the whole chain computed anew over an edited record|toggle7; recompute \$f \$f.chain|intact None -"
  # What a stop leaves, and what looks the same.
  "the last line cut, as a stop before it was written leaves it|sed -i '\$d' \$f|intact None -"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name change expected <<< "$entry"
  f="$work/copy/NONAME.ESP"
  rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$record.chain" "$work/copy/"
  eval "$change"
  found=$(chain_key "$f")
  # A changed record's head is that of the last line still matching: only its first words count.
  if [ "$found" = "$expected" ] || [[ "$found" == "$expected "* ]]; then
    pass "$name: $expected"
  else
    fail "$name: expected $expected, found $found"
  fi
done

# The chain computed anew reads intact, and the report says that it cannot be told apart.
f="$work/copy/NONAME.ESP"
rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$work/copy/"
toggle7
recompute "$f" "$f.chain"
text=$("$build/morvane-report" "$f" | tr -s ' \n' ' ')
grep -q "NONAME.ESP is intact: every line its chain covers is as the chain holds it. The head through line 25 is $(chain_last_hash "$f.chain"). A chain computed anew over an edited record would read the same, so this means something only beside a head held elsewhere" <<< "$text" &&
  pass "a chain computed anew: intact, and it cannot be told apart without a head held elsewhere" ||
  fail "a chain computed anew: the words are not there"
json=$("$build/morvane-report" --format json "$f")
/usr/bin/python3 -c '
import json, sys
chain = json.loads(sys.argv[1])["inputs"][0]["chain"]
sys.exit(0 if chain["version"] == 2 and "compute a whole new chain" in chain["does_not_prove"]
         and "head held elsewhere" in chain["does_not_prove"] else 1)' "$json" &&
  pass "json: the chain's form and what it does not prove" || fail "json: no version or does_not_prove"

# An older chain (the first form) reads with its weaker word: a line added by hand, or forged
# gaps, are unprotected, never intact, and the report names the form.
# name | change | expected
older=(
  "an older chain, unchanged|:|intact None -"
  "an older chain, one line appended by hand|printf '%s\\n' \"\$hit\" >> \$f|unprotected None 26-26"
  "an older chain, eight lines put in under forged gap lines|forge_gaps first|unprotected None 11-18"
)
for entry in "${older[@]}"; do
  IFS='|' read -r name change expected <<< "$entry"
  rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$work/copy/"
  chain_first_form "$f" > "$f.chain"
  eval "$change"
  found=$(chain_key "$f")
  [[ "$found" == "$expected "* ]] && pass "$name: $expected" || fail "$name: expected $expected, found $found"
done
"$build/morvane-report" "$f" | tr -s ' \n' ' ' | grep -q "Its chain is in the older form (version 1) through line 33\. A chain in the older form (version 1) hashes each line's text alone" &&
  pass "text: an older chain's weaker guarantee is named" || fail "text: the older form is not named"

# The head through a line that still matches, after a change further on, is sha256sum's too.
f="$work/copy/NONAME.ESP"
rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$record.chain" "$work/copy/"
sed -i '20s/NONAME/NONAMF/' "$f"
head19=$(chain_of "$record" | sed -n '20p' | cut -d' ' -f3)
[ "$(chain_key "$f")" = "changed 20 - $head19 19" ] &&
  pass "a change at line 20: the head through line 19 is sha256sum's" ||
  fail "a change at line 20: $(chain_key "$f")"

# The readable formats say it in a sentence, with the head.
text=$("$build/morvane-report" "$record")
grep -q "NONAME.ESP is intact: .* The head through line 25 is $head25\." <<< "$text" &&
  pass "text: the record is intact, with its head" || fail "text: no sentence with the head"
html=$("$build/morvane-report" --format html "$record")
grep -q "$head25" <<< "$html" && pass "html: the head" || fail "html: no head"
text=$("$build/morvane-report" "$f")
grep -q "NONAME.ESP was CHANGED after it was written: .*line 20" <<< "$text" &&
  pass "text: a changed record is named, with its line" || fail "text: the change is not said"

# A chain that is no plain file is unreadable, with its reason, and the figures stand.
# name | what stands under the chain's name
unreadable=(
  "a folder|mkdir \$f.chain"
  "a pipe|mkfifo \$f.chain"
  "a link to the chain|cp \$record.chain \$f.other; ln -s NONAME.ESP.other \$f.chain"
)
for entry in "${unreadable[@]}"; do
  IFS='|' read -r name make <<< "$entry"
  rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$work/copy/"
  f="$work/copy/NONAME.ESP"
  eval "$make"
  status=0
  timeout 20 "$build/morvane-report" --format json "$f" > "$work/out.json" 2> "$work/err" || status=$?
  found=$(/usr/bin/python3 -c '
import json, sys
report = json.load(open(sys.argv[1]))
chain = report["inputs"][0]["chain"]
print(report["total"]["trials"], chain["status"], "NONAME.ESP.chain: not a plain file" in chain["reason"])' \
    "$work/out.json" 2>/dev/null || echo "no report")
  [ "$status" -eq 0 ] && [ "$found" = "25 unreadable True" ] &&
    pass "a chain that is $name: the figures, and the chain unreadable with its reason" ||
    fail "a chain that is $name: exit $status, $found, $(head -c 200 "$work/err")"
done
"$build/morvane-report" "$f" | grep -q "NONAME.ESP's chain file cannot be read (.*NONAME.ESP.chain: not a plain file" &&
  pass "text: the chain that cannot be read is said" || fail "text: no word on the unreadable chain"

# Reports taken while trials are appended describe one state of the record and its chain: the
# lines counted are the lines the chain vouches for, never a chain one line ahead or behind.
live="$work/live"
mkdir "$live"
cp "$dir/ESPPARAM.DAT" "$live/"
(cd "$live" && for ((round = 0; round < 20; round++)); do
   "$build/morvane-script" --keys "xT${answers}QQ" > /dev/null 2>&1 || exit 1
 done) &
writer=$!
trap 'kill "$writer" 2>/dev/null || true; rm -rf "$work"' EXIT
reports=0 disagreed=0
deadline=$((SECONDS + 60))
while [ "$reports" -lt 200 ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$writer" 2>/dev/null; do
  [ -e "$live/NONAME.ESP.chain" ] || continue
  state=$("$build/morvane-report" --format json "$live/NONAME.ESP" | /usr/bin/python3 -c '
import json, sys
report = json.load(sys.stdin)
i = report["inputs"][0]
c = i["chain"]
ok = c["status"] == "intact" and c["head_line"] == i["lines"] and c["unwritten_line"] is None and c["reason"] is None
print("one" if ok else "two: %s lines, chain %s through %s (%s)" % (i["lines"], c["status"], c["head_line"], c["reason"]))')
  reports=$((reports + 1))
  [ "$state" = one ] || { disagreed=$((disagreed + 1)); echo "  $state"; }
done
wait "$writer" || fail "the appending runs did not end with exit 0"
[ "$reports" -gt 0 ] && [ "$disagreed" -eq 0 ] &&
  pass "$reports reports during live appends: each describes one state" ||
  fail "$disagreed of $reports reports during live appends describe two states"

finish
