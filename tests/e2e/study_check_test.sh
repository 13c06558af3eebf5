#!/usr/bin/env bash
# morvane-report --study from the outside: a live server's public log checked against the key
# it printed, then the same log with one trial changed in its store refused with exit 2, and a
# key of another study refused.
# Usage: study_check_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$1
server=$build/morvane-server
report=$build/morvane-report
plan=$here/../../examples/study_plan.json
work=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# An HTTP request to the server: METHOD PATH [BODY [TOKEN]]; the body of the answer.
request() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n' "$1" "$2" >&3
  [ -n "${4:-}" ] && printf 'Authorization: Bearer %s\r\n' "$4" >&3
  printf 'Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' "${#3}" "${3:-}" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}

"$server" --plan "$plan" --data "$work/data" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
program_pid=$!
wait_for 10 grep -qs '^log key: ' "$work/out" || { fail "the server starts"; finish; }
port=$(sed -n 's|^participants: http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/out")
sed -n 's/^log key: //p' "$work/out" >"$work/study.key"

token=$(request POST /api/participants "" | sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
for i in 1 2 3 4 5 6; do
  trial=$(request POST /api/trials "" "$token" | sed 's/.*"trial":\([0-9]*\).*/\1/')
  request POST "/api/trials/$trial/answer" '{"answer": 2, "elapsed_ms": 1800}' "$token" >/dev/null
done
signed() { request GET /api/checkpoint "" | sed -n 2p | grep -qx 7; }
check "a checkpoint signs the plan and the six trials" wait_for 5 signed

"$report" --study "http://127.0.0.1:$port" --key "$work/study.key" >"$work/check" 2>&1
check "the live log verifies against the printed key" test $? = 0
check "  ... saying so" grep -qx verified "$work/check"
check "  ... then the report of its trials" grep -q '^Trials: 6$' "$work/check"
check "  ... and what the log cannot show" grep -q '^What it cannot show:' "$work/check"

# Someone with the store makes the first trial's answer another one.
sqlite3 "$work/data/study.sqlite" \
  "UPDATE entries SET bytes = CAST(replace(CAST(bytes AS TEXT), '\"elapsed_ms\":1800', '\"elapsed_ms\":1801') AS BLOB) WHERE idx = 1;"
"$report" --study "http://127.0.0.1:$port" --key "$work/study.key" >"$work/check" 2>&1
check "a trial changed in the store is caught with exit 2" test $? = 2
check "  ... naming what does not hold" grep -q "^NOT VERIFIED: .*an entry was changed" "$work/check"
check "  ... and no report follows" test "$(grep -c '^Trials:' "$work/check")" = 0

printf 'morvane/0000+00000000+AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n' >"$work/other.key"
"$report" --study "http://127.0.0.1:$port" --key "$work/other.key" >"$work/check" 2>&1
check "a key that is no verifier key is refused with exit 2" test $? = 2
finish
