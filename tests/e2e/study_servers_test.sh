#!/usr/bin/env bash
# Three morvane-server processes over one PostgreSQL database (a private cluster on loopback),
# the load generator spreading its participants over them. Under one load a server is killed with
# SIGKILL and started again; under a second the database server is stopped at once and started
# again. After each, every answer that got a 200 is stored exactly once, the log has no gap, no
# participant was given up, and morvane-report --study verifies an export made from the database
# against the servers' key.
# Usage: study_servers_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: study_servers_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server="$build/morvane-server"
load="$build/study_load"
report="$build/morvane-report"
source "$here/lib.sh"
source "$here/../support/postgres_cluster.sh"
pg_test_needs "$server" "$load" "$report"

work=$(mktemp -d)
chmod 711 "$work"  # the cluster's owner reaches its folder inside
servers=3
server_pids=()
load_pid=""
# Everything this run started goes, whatever failed first and however far the run came.
cleanup() {
  set +e
  [ -n "$load_pid" ] && kill -KILL "$load_pid" 2> /dev/null
  for pid in "${server_pids[@]}"; do [ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null; done
  pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

pg_start_study "$work/pg"

printf '%s' '{"study": "Three servers", "test_type": "C", "runs_per_participant": 1000, "trials_per_run": 25, "colour": "2", "sound": "3", "visual": "4", "max_trials": 100000000, "looks": [100000000], "stop_bf": 1e12, "priors": ["uniform"], "blind": false}' \
  > "$work/plan.json"

free_port() {
  local port
  while :; do
    # Below the ports the system gives outgoing connections (32768 up), which another load
    # could take between this probe and the bind.
    port=$((20000 + (RANDOM + $$) % 12000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || { echo "$port"; return; }
  done
}
ports=()
for ((n = 0; n < servers; n++)); do ports+=("$(free_port)"); done

# Starts server $1 (0-based) on its folder and port; false if it does not print its URLs in 10 s.
# A port taken between the probe and the bind gives the server another one, up to five times.
start_server() {
  local n=$1 tries
  for tries in 1 2 3 4 5; do
    : > "$work/server$n.out"
    : > "$work/server$n.err"
    without_inherited_fds "$server" --plan "$work/plan.json" --data "$work/data$n" \
      --listen "127.0.0.1:${ports[$n]}" --database "$database" \
      > "$work/server$n.out" 2>> "$work/server$n.err" &
    server_pids[$n]=$!
    program_pid=${server_pids[$n]}
    wait_for 10 grep -q '^participants: ' "$work/server$n.out" && return 0
    grep -q 'Address already in use' "$work/server$n.err" || return 1
    wait "${server_pids[$n]}" 2> /dev/null || true
    ports[$n]=$(free_port)
  done
  return 1
}

# The first server makes the study's key and admin token; the others get copies.
start_server 0 || { echo "FAIL - the first server would not start:"; cat "$work/server0.err"; exit 1; }
for ((n = 1; n < servers; n++)); do
  mkdir -p "$work/data$n"
  cp -p "$work/data0/server.key" "$work/data0/admin.token" "$work/data$n/"
  start_server "$n" || { echo "FAIL - server $n would not start:"; cat "$work/server$n.err"; exit 1; }
done
keys=$(for ((n = 0; n < servers; n++)); do grep '^log key: ' "$work/server$n.out"; done | sort -u | wc -l)
check "the $servers servers announce one key" [ "$keys" -eq 1 ]
sed -n 's/^log key: //p' "$work/server0.out" > "$work/key.txt"

urls=()
for port in "${ports[@]}"; do urls+=(--url "http://127.0.0.1:$port"); done
start_load() {
  without_inherited_fds "$load" "${urls[@]}" --participants 48 --threads 2 --reconnect --seconds 60 --trials 1000000 \
    --receipts "$work/receipts-$1.tsv" > "$work/load-$1.out" 2>&1 &
  load_pid=$!
}
stop_load() {
  kill -TERM "$load_pid" 2> /dev/null || true
  local status=0
  wait "$load_pid" || status=$?
  load_pid=""
  cat "$work/load-$1.out"
  check "$1: every acknowledged answer held (generator exit $status)" [ "$status" -eq 0 ]
  # A deal whose reply was lost finds its trial open and goes on with it: no participant is
  # left for a new one.
  local rejoined
  rejoined=$(sed -n 's/.*, rejoined \([0-9]*\),.*/\1/p' "$work/load-$1.out")
  check "$1: no participant was given up for a new one (rejoined ${rejoined:-?})" \
    [ "${rejoined:-1}" -eq 0 ]
}

# The store as an export: the checkpoints first, so that none is larger than the entries after.
export_study() {
  local folder=$1
  rm -rf "$folder"
  mkdir -p "$folder/checkpoints" "$folder/records"
  sql "SELECT size || ' ' || translate(encode(convert_to(note, 'UTF8'), 'base64'), E'\n', '')
       FROM checkpoints ORDER BY size" |
    while read -r size note; do
      printf '%s' "$note" | base64 -d > "$folder/checkpoints/$(printf '%010d' "$size").txt"
    done
  sql "SELECT convert_from(bytes, 'UTF8') FROM entries ORDER BY idx" > "$folder/entries.jsonl"
  head -n 1 "$folder/entries.jsonl" | tr -d '\n' > "$folder/plan.json"
  sql "SELECT t.participant, t.line FROM entries e JOIN trials t ON t.id = e.trial
       ORDER BY t.participant, e.idx" |
    while IFS='|' read -r participant line; do
      printf '%s\r\n' "$line" >> "$folder/records/$(printf 'P%04d' "$participant").ESP"
    done
}

# After a load: every receipt is in the log once, as its entry's line; the log is whole; the
# export verifies.
verify() {
  local what=$1
  local acknowledged
  acknowledged=$(wc -l < "$work/receipts-$what.tsv")
  check "$what: answers were acknowledged ($acknowledged)" [ "$acknowledged" -gt 0 ]
  sql "SELECT idx || E'\t' || (convert_from(bytes, 'UTF8')::json ->> 'line') FROM entries WHERE idx > 0" |
    LC_ALL=C sort > "$work/stored.tsv"
  LC_ALL=C sort "$work/receipts-$what.tsv" > "$work/receipts.sorted"
  local missing
  missing=$(LC_ALL=C comm -23 "$work/receipts.sorted" "$work/stored.tsv" | wc -l)
  check "$what: every answer that got a 200 is in the log ($missing of $acknowledged missing)" \
    [ "$missing" -eq 0 ]
  local count lowest highest head
  IFS='|' read -r count lowest highest head < <(sql "SELECT count(*), min(idx), max(idx),
    (SELECT size FROM log_head) FROM entries")
  without_gap() { [ "$lowest" -eq 0 ] && [ "$highest" -eq $((count - 1)) ] && [ "$head" -eq "$count" ]; }
  check "$what: the log has no gap (entries $lowest to $highest, $count of them, head $head)" without_gap
  check "$what: no trial is in the log twice" [ "$(sql "SELECT count(*) FROM (SELECT 1 FROM entries
    WHERE idx > 0 GROUP BY convert_from(bytes, 'UTF8')::json ->> 'participant',
    convert_from(bytes, 'UTF8')::json ->> 'run', convert_from(bytes, 'UTF8')::json ->> 'index'
    HAVING count(*) > 1) twice")" -eq 0 ]
  check "$what: every entry is one answered trial's, and every answered trial has its entry" \
    [ "$(sql "SELECT (SELECT count(*) FROM entries e WHERE idx > 0 AND (SELECT count(*) FROM trials t
      WHERE t.id = e.trial AND t.state = 'answered') != 1) + (SELECT count(*) FROM trials t
      WHERE state = 'answered' AND (SELECT count(*) FROM entries e WHERE e.trial = t.id) != 1)")" -eq 0 ]
  check "$what: every tree level-0 node is an entry's" \
    [ "$(sql "SELECT count(*) FROM tree_nodes WHERE level = 0")" -eq "$count" ]
  export_study "$work/export"
  local status=0
  "$report" --study "$work/export" --key "$work/key.txt" > "$work/report-$what.txt" 2>&1 || status=$?
  verified() { [ "$status" -eq 0 ] && grep -q '^verified' "$work/report-$what.txt"; }
  check "$what: morvane-report --study verifies the log (exit $status)" verified
  [ "$status" -eq 0 ] || head -20 "$work/report-$what.txt"
}

# Sleeps $1 seconds.
pause() { sleep "$1"; }

# A server killed mid-load and started again, the other two serving meanwhile.
start_load server-kill
pause 2
kill -KILL "${server_pids[1]}"
wait "${server_pids[1]}" 2> /dev/null || true
server_pids[1]=""
pause 1
answered_meanwhile=$(sql "SELECT size FROM log_head")
pause 1
check "the other servers stored answers while one was down" \
  [ "$(sql "SELECT size FROM log_head")" -gt "$answered_meanwhile" ]
start_server 1 || { fail "the killed server did not start again:"; cat "$work/server1.err"; }
pause 2
stop_load server-kill
pause 1.5  # the last checkpoint
verify server-kill

# The database stopped at once (as a crash would) and started again, mid-load.
start_load database-restart
pause 2
pg_restart || fail "the database server did not start again"
pause 3
stop_load database-restart
check "answers were stored after the database came back" \
  [ "$(sql "SELECT count(*) FROM entries")" -gt "$(wc -l < "$work/receipts-server-kill.tsv")" ]
pause 1.5
verify database-restart

for ((n = 0; n < servers; n++)); do
  kill -TERM "${server_pids[$n]}"
  status=0
  wait "${server_pids[$n]}" || status=$?
  server_pids[$n]=""
  check "server $n stopped on SIGTERM with 0 (exit $status)" [ "$status" -eq 0 ]
done
finish
