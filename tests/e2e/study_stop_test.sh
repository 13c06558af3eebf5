#!/usr/bin/env bash
# Stops morvane-server with SIGTERM at random moments while participants answer as fast as they
# can, and starts it again on the same folder, round after round. Every stop ends with exit 0
# within seconds; an answer the server took before its stop was answered (the load generator,
# resending over a new connection, never finds one stored that it was not told of); every
# answer that got a 200 is in the store; and the last checkpoint kept holds every entry.
# Usage: study_stop_test.sh BUILD_DIR [ROUNDS [SEED]]   (20 rounds unless given)
set -euo pipefail
build=$(cd "${1:?usage: study_stop_test.sh BUILD_DIR [ROUNDS [SEED]]}" && pwd)
rounds=${2:-20}
RANDOM=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/study_rounds.sh"
rounds_setup "Stop rounds"
# The longest a stop may take: the requests in flight are answered in milliseconds.
stop_within=15

# Sends SIGTERM and sets $status to the exit code, or "still running" after $stop_within s
# (the server is then killed), and $stop_ms to the time it took.
stop_server() {
  local began tries=$((stop_within * 100))
  began=$(date +%s%N)
  kill -TERM "$server_pid"
  while kill -0 "$server_pid" 2> /dev/null && [ "$tries" -gt 0 ]; do
    tries=$((tries - 1))
    pause 10000
  done
  if kill -0 "$server_pid" 2> /dev/null; then
    status="still running"
    kill -KILL "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  else
    status=0
    wait "$server_pid" || status=$?
  fi
  stop_ms=$((($(date +%s%N) - began) / 1000000))
  server_pid=""
  program_pid=""
}

start_rounds

clean_stops=0
slowest_ms=0
for ((round = 1; round <= rounds; round++)); do
  # Answers under way, and a stop anywhere in a commit's cycle.
  pause $((150000 + RANDOM * 32 % 900000))
  stop_server
  [ "$stop_ms" -gt "$slowest_ms" ] && slowest_ms=$stop_ms
  if [ "$status" = 0 ]; then
    clean_stops=$((clean_stops + 1))
  else
    fail "round $round: SIGTERM ended the server with $status after $stop_ms ms"
    tail -n 5 "$work/server.err"
  fi
  # The last stop, under load too, leaves the store as the checks below read it.
  [ "$round" -lt "$rounds" ] || break
  if ! start_server; then
    fail "round $round: the server did not start again on its store:"
    cat "$work/server.err"
    break
  fi
done
check "each of $rounds stops by SIGTERM ended the server with 0 (slowest $slowest_ms ms)" \
  [ "$clean_stops" -eq "$rounds" ]

kill -TERM "$load_pid"
load_status=0
wait "$load_pid" || load_status=$?
load_pid=""
cat "$work/load.out"
check "every acknowledged answer held (generator exit $load_status)" [ "$load_status" -eq 0 ]

acknowledged=$(wc -l < "$work/receipts.tsv")
check "answers were acknowledged ($acknowledged)" [ "$acknowledged" -gt 0 ]
# An answer stored but never answered would be found stored when the generator sends it again.
unanswered=$(sed -n 's/.*resent and found stored \([0-9]*\).*/\1/p' "$work/load.out")
check "no answer the server took went unanswered (${unanswered:-no count} found stored on resending)" \
  [ "${unanswered:-x}" = 0 ]

check "the integrity check passes" [ "$(query 'PRAGMA integrity_check')" = ok ]
entry_line="json_extract(CAST(bytes AS TEXT), '\$.line')"
query "SELECT idx, $entry_line FROM entries WHERE idx > 0" | LC_ALL=C sort > "$work/stored.tsv"
LC_ALL=C sort "$work/receipts.tsv" > "$work/receipts.sorted"
missing=$(LC_ALL=C comm -23 "$work/receipts.sorted" "$work/stored.tsv" | wc -l)
check "every answer that got a 200 is in the store ($missing of $acknowledged missing)" [ "$missing" -eq 0 ]

read -r count signed < <(query "SELECT (SELECT count(*) FROM entries), (SELECT max(size) FROM checkpoints)" | tr '\t' ' ')
check "the last checkpoint kept holds every entry ($signed of $count)" [ "$signed" = "$count" ]
echo "$count entries after $rounds stops; $acknowledged answers acknowledged; slowest stop $slowest_ms ms"
finish
