#!/usr/bin/env bash
# The study server's signing key from the outside: made on the first start with mode 0600, its
# verifier key printed after the two URLs and served at /api/key, the same on the next start,
# and a key file others may read refused with exit 2.
# Usage: study_key_test.sh BUILD_DIR
set -u
source "$(dirname "$0")/lib.sh"
server=$1/morvane-server
plan=$(dirname "$0")/../../examples/study_plan.json
make_work study-key

stop() {
  kill -TERM "$program_pid"
  wait "$program_pid"
  local code=$?
  program_pid=
  return $code
}

check "the server starts and prints the log's key" start_study_server
printed=$(sed -n 's/^log key: //p' "$work/out")
check "the two URLs come first" test "$(sed -n 1p "$work/out" | cut -c1-14)$(sed -n 2p "$work/out" | cut -c1-12)" = "participants: researcher: "
check "the printed key is the served one" test "$(study_request GET /api/key)" = "$printed"
check "the key names the study's log" test "${printed%%+*}" = "morvane/$( (printf '\0'; cat "$plan") | sha256sum | cut -c1-64)"
check "the key file has mode 0600" test "$(stat -c %a "$work/data/server.key")" = 600
check "the first checkpoint is signed for the plan alone" \
  test "$(study_request GET /api/checkpoint | sed -n 2p)" = 1
check "SIGTERM stops it with exit 0" stop

check "the next start serves the same key" start_study_server
check "  ... the same" test "$(sed -n 's/^log key: //p' "$work/out")" = "$printed"
stop

chmod 0644 "$work/data/server.key"
"$server" --plan "$plan" --data "$work/data" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err"
check "a key file others may read stops the start with exit 2" test $? = 2
check "  ... saying why" grep -q 'server.key: mode 0644' "$work/err"
check "  ... and nothing is served" test ! -s "$work/out"
finish
