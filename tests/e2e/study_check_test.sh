#!/usr/bin/env bash
# morvane-report --study from the outside: a live server's public log checked against the key
# it printed, then the same log with one trial changed in its store refused with exit 2, and a
# key of another study refused.
# Usage: study_check_test.sh BUILD_DIR
set -u
source "$(dirname "$0")/lib.sh"
server=$1/morvane-server
report=$1/morvane-report
plan=$(dirname "$0")/../../examples/study_plan.json
make_work study-check

start_study_server || { fail "the server starts"; finish; }
sed -n 's/^log key: //p' "$work/out" >"$work/study.key"

token=$(study_request POST /api/participants "" | sed 's/.*"token":"\([0-9a-f]*\)".*/\1/')
for i in 1 2 3 4 5 6; do
  trial=$(study_request POST /api/trials "" "$token" | sed 's/.*"trial":\([0-9]*\).*/\1/')
  study_request POST "/api/trials/$trial/answer" '{"answer": 2, "elapsed_ms": 1800}' "$token" >/dev/null
done
signed() { study_request GET /api/checkpoint "" | sed -n 2p | grep -qx 7; }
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
