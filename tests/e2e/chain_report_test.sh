#!/usr/bin/env bash
# morvane-report's check of a record against its chain, on copies of a record the program wrote
# and then changed by hand: each kind of change found at its line, the stop between a line and
# its hash told apart from a change, and the head it prints equal to sha256sum's.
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
head25=$(chain_of "$record" | tail -n 1 | cut -d' ' -f2)

# name | the change (sed over the record, or a shell command on $f) | expected status and line
cases=(
  "unchanged|:|intact None - $head25 25"
  "column 3 of line 7 edited|sed -i '7s/^\\(..\\)H/\\1M/;t;7s/^\\(..\\)M/\\1H/' \$f|changed 7"
  "a blank in line 16 made a 0|sed -i '16s/ /0/' \$f|changed 16"
  "line 4 deleted|sed -i '4d' \$f|changed 4"
  "the first line deleted|sed -i '1d' \$f|changed 1"
  "a line inserted before line 10|sed -i '10i 33H24152311C1993- 7- 414: 5: 9    3NONAME  \\r' \$f|changed 10"
  "lines 12 and 13 swapped|sed -i '12{h;d};13G' \$f|changed 12"
  "the last line cut|sed -i '\$d' \$f|changed 25"
  "the last three lines cut|sed -i '23,\$d' \$f|changed 23"
  "the record emptied|: > \$f|changed 1"
  "one line more than the chain|printf '33H24152311C1993- 7- 414: 5: 9    3NONAME  \\r\\n' >> \$f|intact None 26-26 $head25 25"
  "two lines more than the chain|printf '33H24152311C1993- 7- 414: 5: 9    3NONAME  \\r\\n%.0s' 1 2 >> \$f|unprotected None 26-27 $head25 25"
  "no chain file|rm \$f.chain|null"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name change expected <<< "$entry"
  f="$work/copy/NONAME.ESP"
  rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$record.chain" "$work/copy/"
  eval "$change"
  found=$(chain_key "$f")
  # A changed record's head is that of the last line still matching: only its first words count.
  if [ "$found" = "$expected" ] || [[ "$expected" == changed* && "$found" == "$expected "* ]]; then
    pass "$name: $expected"
  else
    fail "$name: expected $expected, found $found"
  fi
done

# The head through a line that still matches, after a change further on, is sha256sum's too.
f="$work/copy/NONAME.ESP"
rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$record.chain" "$work/copy/"
sed -i '20s/NONAME/NONAMF/' "$f"
head19=$(chain_of "$record" | sed -n '19p' | cut -d' ' -f2)
[ "$(chain_key "$f")" = "changed 20 - $head19 19" ] &&
  pass "a change at line 20: the head through line 19 is sha256sum's" ||
  fail "a change at line 20: $(chain_key "$f")"

# The readable formats say it in a sentence, with the head.
text=$("$build/morvane-report" "$record")
grep -q "NONAME.ESP is intact: .* The head through line 25 is $head25;" <<< "$text" &&
  pass "text: the record is intact, with its head" || fail "text: no sentence with the head"
html=$("$build/morvane-report" --format html "$record")
grep -q "$head25" <<< "$html" && pass "html: the head" || fail "html: no head"
text=$("$build/morvane-report" "$f")
grep -q "NONAME.ESP was CHANGED after it was written: .*line 20" <<< "$text" &&
  pass "text: a changed record is named, with its line" || fail "text: the change is not said"

# A chain that cannot be read is an input that cannot be read.
rm -rf "$work/copy" && mkdir "$work/copy" && cp "$record" "$work/copy/"
mkdir "$work/copy/NONAME.ESP.chain"
status=0
"$build/morvane-report" "$work/copy/NONAME.ESP" > /dev/null 2> "$work/err" || status=$?
[ "$status" -eq 2 ] && grep -q "NONAME.ESP.chain" "$work/err" &&
  pass "a chain that is a folder: exit 2, naming it" || fail "a chain that is a folder: exit $status"

finish
