#!/usr/bin/env bash
# The build-time font reader on altered copies of the Hershey files: a record run on over two
# lines reads as the same glyph; a missing glyph, a short record or a missing file stop it with
# exit code 1, a message and no output file.
set -euo pipefail
build=$(cd "$1" && pwd)
fontgen="$build/fontgen"
fonts=$(sed -n 's/^HERSHEY_DIR:PATH=//p' "$build/CMakeCache.txt")
triplex="$fonts/rowmant.jhf"
simplex="$fonts/rowmans.jhf"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$fontgen" "$triplex" "$simplex" "$dir/plain.cpp" || fail "the Debian files do not read"

# The '@' record (line 33) split after 72 characters, as some copies of the files hold it.
awk 'NR == 33 { print substr($0, 1, 72); print substr($0, 73); next } { print }' "$simplex" > "$dir/rowmans.jhf"
[ "$(wc -l < "$dir/rowmans.jhf")" -eq "$(( $(wc -l < "$simplex") + 1 ))" ] || fail "fixture not split"
"$fontgen" "$triplex" "$dir/rowmans.jhf" "$dir/split.cpp" || fail "a record over two lines does not read"
diff <(sed 1,2d "$dir/plain.cpp") <(sed 1,2d "$dir/split.cpp") > /dev/null || fail "a split record reads differently"

expect_refusal() {  # name, message part, fontgen arguments...
  local name=$1 message=$2
  shift 2
  local status=0
  "$fontgen" "$@" "$dir/out.cpp" 2> "$dir/err.txt" || status=$?
  [ "$status" -eq 1 ] || fail "$name: exit code $status, expected 1"
  grep -q "$message" "$dir/err.txt" || fail "$name: message '$(cat "$dir/err.txt")'"
  [ ! -e "$dir/out.cpp" ] && [ ! -e "$dir/out.cpp.part" ] || fail "$name: output left behind"
}

# Without the 'G' glyph every later glyph would stand one character early.
sed 40d "$simplex" > "$dir/missing.jhf"
expect_refusal "missing glyph" "not in character order" "$triplex" "$dir/missing.jhf"

# The last record cut short of its vertex count.
sed '$ s/.\{10\}$//' "$simplex" > "$dir/short.jhf"
expect_refusal "short record" "ends early" "$triplex" "$dir/short.jhf"

expect_refusal "missing file" "cannot be opened" "$dir/none.jhf" "$simplex"

status=0
"$fontgen" "$triplex" 2> /dev/null || status=$?
[ "$status" -eq 2 ] || fail "wrong argument count: exit code $status, expected 2"

echo "ok"
