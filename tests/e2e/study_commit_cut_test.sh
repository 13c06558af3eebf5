#!/usr/bin/env bash
# Participants riding through a study database that loses its connection at COMMIT: morvane-server
# on a private PostgreSQL cluster reached through a proxy (commit_cutter.py) that cuts every third
# COMMIT of deals and of answers, before the database has it and after it ran, in turn, while
# six morvane-script --study participants take a run each. Every client ends its run with exit 0;
# each one's receipts and local record are the store's lines of that participant, in order; no
# trial is lost or kept twice and the log has no gap.
# Usage: study_commit_cut_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: study_commit_cut_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server="$build/morvane-server"
script="$build/morvane-script"
source "$here/lib.sh"
source "$here/../support/postgres_cluster.sh"
source "$here/study_participants.sh"
pg_test_needs "$server" "$script"

participants=6
trials=10
work=$(mktemp -d)
chmod 711 "$work"  # the cluster's owner reaches its folder inside
server_pid=""
cutter_pid=""
client_pids=()
cleanup() {
  set +e
  for pid in "${client_pids[@]}"; do kill -KILL "$pid" 2> /dev/null; done
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2> /dev/null
  [ -n "$cutter_pid" ] && kill -TERM "$cutter_pid" 2> /dev/null
  pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

pg_start_study "$work/pg"

without_inherited_fds /usr/bin/python3 "$here/commit_cutter.py" "$work/cutter.port" "$pg_port" \
  "$work/armed" "$work/cuts.txt" --every 3 --most 8 &
cutter_pid=$!
wait_for 10 test -s "$work/cutter.port" || { echo "FAIL - the proxy did not start"; exit 1; }

printf '%s' "{\"study\": \"Commits cut off\", \"test_type\": \"C\", \"runs_per_participant\": 1, \"trials_per_run\": $trials, \"colour\": \"2\", \"sound\": \"4\", \"visual\": \"4\", \"max_trials\": 100000, \"looks\": [100000], \"stop_bf\": 1e12, \"priors\": [\"uniform\"], \"blind\": false}" \
  > "$work/plan.json"
without_inherited_fds "$server" --plan "$work/plan.json" --data "$work/data" --listen 127.0.0.1:0 \
  --database "postgresql://postgres@127.0.0.1:$(cat "$work/cutter.port")/study" \
  > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
program_pid=$server_pid
wait_for 20 grep -qs '^log key: ' "$work/server.out" ||
  { echo "FAIL - the server would not start:"; cat "$work/server.err"; exit 1; }
program_pid=""
url=$(sed -n 's|^participants: \(http://127.0.0.1:[0-9]*\)/$|\1|p' "$work/server.out")
touch "$work/armed"  # the server's own start commits nothing cut

start_participants "$url"
await_participants "the cuts"

cat "$work/cuts.txt" 2> /dev/null | sort | uniq -c | sed 's/^ */  cut: /'
for what in "answer before" "answer after" "other before" "other after"; do
  check "a COMMIT was cut: $what" grep -qx "$what" "$work/cuts.txt"
done
resent() { cat "$work"/p*/events.txt | grep -c " study resend $1 after 503" || true; }
check "deals were sent again after a 503 ($(resent '/api/trials'))" [ "$(resent '/api/trials')" -gt 0 ]
check "answers were sent again after a 503 ($(resent '/api/trials/[0-9]*/answer'))" \
  [ "$(resent '/api/trials/[0-9]*/answer')" -gt 0 ]
resumed=$(cat "$work"/p*/events.txt | grep -c ' study resume ' || true)
check "deals kept before their 503 were gone on with as the trial still open ($resumed)" \
  [ "$resumed" -gt 0 ]

check_participants_match_store
check_log_whole
echo "  participants enrolled: $(sql "SELECT count(*) FROM participants") for $participants clients"

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
check "the server stops on SIGTERM with 0 (exit $status)" [ "$status" -eq 0 ]
finish
