#!/usr/bin/env bash
# Kills morvane-server with SIGKILL at random moments while participants answer as fast as they
# can, and starts it again on the same folder, round after round; the load generator reconnects
# and resends the answer in flight. Afterwards every answer that got a 200 is in the store with
# its line and entry, no trial is there twice, no trial is there by halves (an answered trial
# without its entry, an entry without its trial, a gap in the log), and SQLite's integrity check
# passes. Each restart must open the store it was killed over.
# Usage: study_crash_test.sh BUILD_DIR [ROUNDS [SEED]]   (20 rounds unless given)
set -euo pipefail
build=$(cd "${1:?usage: study_crash_test.sh BUILD_DIR [ROUNDS [SEED]]}" && pwd)
rounds=${2:-20}
RANDOM=${3:-1}
server="$build/morvane-server"
load="$build/study_load"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
for tool in "$server" "$load"; do
  [ -x "$tool" ] || { echo "FAIL - $tool is not built"; exit 1; }
done
command -v sqlite3 > /dev/null || { echo "FAIL - the sqlite3 command is needed (scripts/setup.sh test)"; exit 1; }

work=$(mktemp -d)
server_pid=""
load_pid=""
trap '[ -n "$load_pid" ] && kill -KILL "$load_pid" 2>/dev/null
      [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
      rm -rf "$work"' EXIT
data="$work/study"
db="$data/study.sqlite"

cat > "$work/plan.json" <<'EOF'
{"study": "Crash rounds", "test_type": "C", "runs_per_participant": 1000,
 "trials_per_run": 25, "colour": "2", "sound": "3", "visual": "4",
 "max_trials": 100000000, "looks": [100000000], "stop_bf": 1e12,
 "priors": ["uniform"], "blind": false}
EOF

# Sleeps $1 microseconds without starting a process (read times out on a FIFO nobody writes).
mkfifo "$work/never"
exec 6<> "$work/never"
pause() { read -r -t "$(printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)))" -u 6 || true; }

# Starts the server on $data at $port; false if it does not print its URLs within 10 s.
start_server() {
  : > "$work/server.out"
  "$server" --plan "$work/plan.json" --data "$data" --listen "127.0.0.1:$port" \
    > "$work/server.out" 2>> "$work/server.err" &
  server_pid=$!
  program_pid=$server_pid
  wait_for 10 grep -q '^participants: ' "$work/server.out"
}

started=0
for _ in 1 2 3 4 5; do
  # Below the ports the system gives outgoing connections (32768 up), which another load
  # could take between this probe and the bind.
  port=$((20000 + (RANDOM + $$) % 12000))
  (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && continue
  if start_server; then started=1; break; fi
  kill -KILL "$server_pid" 2> /dev/null || true
  wait "$server_pid" 2> /dev/null || true
  server_pid=""
  rm -rf "$data"
done
[ "$started" -eq 1 ] || { echo "FAIL - the server would not start:"; cat "$work/server.err"; exit 1; }

"$load" --url "http://127.0.0.1:$port" --participants 16 --threads 2 --reconnect --seconds 120 \
  --trials 1000000 --receipts "$work/receipts.tsv" > "$work/load.out" 2>&1 &
load_pid=$!

restarts=0
for ((round = 1; round <= rounds; round++)); do
  # Answers under way before the kill, and a kill anywhere in a commit's cycle.
  pause $((150000 + RANDOM * 32 % 900000))
  kill -KILL "$server_pid"
  wait "$server_pid" 2> /dev/null || true
  server_pid=""
  if start_server; then
    restarts=$((restarts + 1))
  else
    fail "round $round: the server did not start again on its store:"
    cat "$work/server.err"
    break
  fi
done
check "the server started again after each of $rounds kills" [ "$restarts" -eq "$rounds" ]
pause 500000

kill -TERM "$load_pid"
load_status=0
wait "$load_pid" || load_status=$?
load_pid=""
cat "$work/load.out"
check "every acknowledged answer held (generator exit $load_status)" [ "$load_status" -eq 0 ]
kill -TERM "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?
server_pid=""
check "the server stopped on SIGTERM with 0 (exit $server_status)" [ "$server_status" -eq 0 ]

acknowledged=$(wc -l < "$work/receipts.tsv")
check "answers were acknowledged ($acknowledged)" [ "$acknowledged" -gt 0 ]

query() { sqlite3 -batch -bail -separator $'\t' "file:$db?mode=ro" "$@"; }
check "the integrity check passes" [ "$(query 'PRAGMA integrity_check')" = ok ]

# Every receipt, entry and line, is in the log as the entry's own line.
entry_line="json_extract(CAST(bytes AS TEXT), '\$.line')"
query "SELECT idx, $entry_line FROM entries WHERE idx > 0" | LC_ALL=C sort > "$work/stored.tsv"
LC_ALL=C sort "$work/receipts.tsv" > "$work/receipts.sorted"
missing=$(LC_ALL=C comm -23 "$work/receipts.sorted" "$work/stored.tsv" | wc -l)
check "every answer that got a 200 is in the store ($missing of $acknowledged missing)" [ "$missing" -eq 0 ]
LC_ALL=C comm -23 "$work/receipts.sorted" "$work/stored.tsv" | head -5

# The log is whole: entries 0 to N - 1, the plan first, and every entry a trial with its fields.
read -r count lowest highest < <(query "SELECT count(*), min(idx), max(idx) FROM entries" | tr '\t' ' ')
without_gap() { [ "$lowest" -eq 0 ] && [ "$highest" -eq $((count - 1)) ]; }
check "the log has no gap (entries $lowest to $highest, $count of them)" without_gap
fields="participant run index places target answer hit elapsed_ms time server_elapsed_ms commitment nonce line"
lacking=""
for key in $fields; do
  lacking+="${lacking:+ OR }json_type(CAST(bytes AS TEXT), '\$.$key') IS NULL"
done
check "every trial entry holds every field" \
  [ "$(query "SELECT count(*) FROM entries WHERE idx > 0 AND (json_valid(CAST(bytes AS TEXT)) = 0 OR $lacking)")" -eq 0 ]

# No trial twice: one entry a (participant, run, index), one answered trial an entry.
at="json_extract(CAST(bytes AS TEXT), '\$.participant'), json_extract(CAST(bytes AS TEXT), '\$.run'),
    json_extract(CAST(bytes AS TEXT), '\$.index')"
check "no trial is in the log twice" \
  [ "$(query "SELECT count(*) FROM (SELECT 1 FROM entries WHERE idx > 0 GROUP BY $at HAVING count(*) > 1)")" -eq 0 ]

# No half trial: an answered trial has its answer, line and entry, and that entry is its own;
# every entry past the plan belongs to one answered trial, and the line agrees with the entry.
check "no answered trial lacks its answer, line or entry" \
  [ "$(query "SELECT count(*) FROM trials WHERE state = 'answered' AND (answer IS NULL OR hit IS NULL
              OR line IS NULL OR length(line) != 43 OR entry IS NULL
              OR NOT EXISTS (SELECT 1 FROM entries e WHERE e.idx = trials.entry
                             AND json_extract(CAST(e.bytes AS TEXT), '\$.line') = trials.line))")" -eq 0 ]
check "every entry belongs to one answered trial" \
  [ "$(query "SELECT count(*) FROM entries e WHERE idx > 0 AND (SELECT count(*) FROM trials t
              WHERE t.entry = e.idx AND t.state = 'answered') != 1")" -eq 0 ]
check "every entry's line holds its target, answer and places" \
  [ "$(query "SELECT count(*) FROM entries WHERE idx > 0 AND (
              substr($entry_line, 1, 1) != CAST(json_extract(CAST(bytes AS TEXT), '\$.target') AS TEXT)
              OR substr($entry_line, 2, 1) != CAST(json_extract(CAST(bytes AS TEXT), '\$.answer') AS TEXT)
              OR substr($entry_line, 5, 5) != json_extract(CAST(bytes AS TEXT), '\$.places'))")" -eq 0 ]
echo "$count entries after $rounds kills; $acknowledged answers acknowledged to the load"
finish
