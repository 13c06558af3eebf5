#!/usr/bin/env bash
# Participants riding through a restart of the study's database: morvane-server on a private
# PostgreSQL cluster, four morvane-script --study participants taking a run each through a proxy
# that slows their requests (slow_proxy.py), and the cluster stopped at once mid-run, left down a
# while and started again. While it is down the server answers 503 "not stored" with a
# Retry-After; every client ends its run with exit 0, each one's receipts and local record are
# the store's lines of that participant, in order; no trial is lost or kept twice, the log has no
# gap, and morvane-report --study verifies the live log against the server's key.
# Usage: study_database_restart_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: study_database_restart_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
server="$build/morvane-server"
script="$build/morvane-script"
report="$build/morvane-report"
source "$here/lib.sh"
source "$here/../support/postgres_cluster.sh"
source "$here/study_participants.sh"
pg_test_needs "$server" "$script" "$report"

participants=4
trials=25
down_seconds=1
work=$(mktemp -d)
chmod 711 "$work"  # the cluster's owner reaches its folder inside
server_pid=""
proxy_pid=""
client_pids=()
cleanup() {
  set +e
  for pid in "${client_pids[@]}"; do [ -n "$pid" ] && kill -KILL "$pid" 2> /dev/null; done
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2> /dev/null
  [ -n "$proxy_pid" ] && kill -TERM "$proxy_pid" 2> /dev/null
  pg_stop
  rm -rf "$work"
}
trap cleanup EXIT

pg_start_study "$work/pg"

printf '%s' "{\"study\": \"Database restarted\", \"test_type\": \"C\", \"runs_per_participant\": 1, \"trials_per_run\": $trials, \"colour\": \"2\", \"sound\": \"4\", \"visual\": \"4\", \"max_trials\": 100000, \"looks\": [100000], \"stop_bf\": 1e12, \"priors\": [\"uniform\"], \"blind\": false}" \
  > "$work/plan.json"
without_inherited_fds "$server" --plan "$work/plan.json" --data "$work/data" --listen 127.0.0.1:0 \
  --database "$database" > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
program_pid=$server_pid
wait_for 20 grep -qs '^log key: ' "$work/server.out" ||
  { echo "FAIL - the server would not start:"; cat "$work/server.err"; exit 1; }
program_pid=""
url=$(sed -n 's|^participants: \(http://127.0.0.1:[0-9]*\)/$|\1|p' "$work/server.out")
sed -n 's/^log key: //p' "$work/server.out" > "$work/key.txt"

without_inherited_fds /usr/bin/python3 "$here/slow_proxy.py" "$work/proxy.port" "${url##*:}" \
  --delay-ms 30 &
proxy_pid=$!
wait_for 10 test -s "$work/proxy.port" || { echo "FAIL - the proxy did not start"; exit 1; }

start_participants "http://127.0.0.1:$(cat "$work/proxy.port")"

# A few trials in, the database goes away at once, as a crash would, and comes back.
stored() { sql "SELECT count(*) FROM entries"; }
under_way() { [ "$(stored)" -gt $((2 * participants)) ]; }
check "the participants are under way" wait_for 30 under_way
stopped_at=$(date +%s%N)
pg_stop
before=$(sql "SELECT 1" 2> /dev/null || echo down)
check "the database is down" [ "$before" = down ]
curl -s -i -X POST --max-time 10 "$url/api/participants" -d '{}' | tr -d '\r' > "$work/down.txt" || true
check "while it is down an enrolment gets 503" grep -q '^HTTP/1.1 503' "$work/down.txt"
check "  ... with a Retry-After" grep -qi '^Retry-After: [0-9]' "$work/down.txt"
check "  ... saying nothing was stored" grep -q '"outcome":"not stored"' "$work/down.txt"
check "  ... and why" grep -q '"error":"' "$work/down.txt"
sleep "$down_seconds"
pg_start_again || fail "the database server did not start again"
usable() { sql "SELECT 1" > /dev/null 2>&1; }
wait_for 30 usable || fail "the database does not take connections again"
back_ms=$((($(date +%s%N) - stopped_at) / 1000000))
at_restart=$(stored)
echo "  database away ${back_ms} ms (held down ${down_seconds} s), $((at_restart - 1)) trials stored by then"
check "the restart came mid-run ($((at_restart - 1)) of $((participants * trials)) trials stored)" \
  [ "$at_restart" -lt $((participants * trials + 1)) ]

await_participants "the restart"

resent=$(cat "$work"/p*/events.txt | grep -c ' study resend .* after 503' || true)
check "requests were sent again after a 503 ($resent)" [ "$resent" -gt 0 ]

check_participants_match_store
check_log_whole

signed_all() { [ "$(curl -s --max-time 5 "$url/api/checkpoint" | sed -n 2p)" = "$count" ]; }
check "a checkpoint signs the whole log" wait_for 10 signed_all
status=0
"$report" --study "$url" --key "$work/key.txt" > "$work/report.txt" 2>&1 || status=$?
verified() { [ "$status" -eq 0 ] && grep -qx verified "$work/report.txt"; }
check "morvane-report --study verifies the log (exit $status)" verified
[ "$status" -eq 0 ] || head -20 "$work/report.txt"

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
check "the server stops on SIGTERM with 0 (exit $status)" [ "$status" -eq 0 ]
finish
