#!/usr/bin/env bash
# The study server's signing key from the outside: made on the first start with mode 0600, its
# verifier key printed after the two URLs and served at /api/key, the same on the next start,
# and a key file others may read refused with exit 2.
# Usage: study_key_test.sh BUILD_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
build=$1
server=$build/morvane-server
plan=$here/../../examples/study_plan.json
work=$(mktemp -d)
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# GET $2 from the server on port $1: the body alone.
get() {
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$2" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}

# Starts the server on a free loopback port and waits for its three lines.
start() {
  rm -f "$work/out"  # so that the wait never reads the last start's lines
  "$server" --plan "$plan" --data "$work/data" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
  program_pid=$!
  wait_for 10 grep -qs '^log key: ' "$work/out"
}
stop() {
  kill -TERM "$program_pid"
  wait "$program_pid"
  local code=$?
  program_pid=
  return $code
}

check "the server starts and prints the log's key" start
port=$(sed -n 's|^participants: http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/out")
printed=$(sed -n 's/^log key: //p' "$work/out")
check "the two URLs come first" test "$(sed -n 1p "$work/out" | cut -c1-14)$(sed -n 2p "$work/out" | cut -c1-12)" = "participants: researcher: "
check "the printed key is the served one" test "$(get "$port" /api/key)" = "$printed"
check "the key names the study's log" test "${printed%%+*}" = "morvane/$( (printf '\0'; cat "$plan") | sha256sum | cut -c1-64)"
check "the key file has mode 0600" test "$(stat -c %a "$work/data/server.key")" = 600
check "the first checkpoint is signed for the plan alone" \
  test "$(get "$port" /api/checkpoint | sed -n 2p)" = 1
check "SIGTERM stops it with exit 0" stop

check "the next start serves the same key" start
check "  ... the same" test "$(sed -n 's/^log key: //p' "$work/out")" = "$printed"
stop

chmod 0644 "$work/data/server.key"
"$server" --plan "$plan" --data "$work/data" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err"
check "a key file others may read stops the start with exit 2" test $? = 2
check "  ... saying why" grep -q 'server.key: mode 0644' "$work/err"
check "  ... and nothing is served" test ! -s "$work/out"
finish
