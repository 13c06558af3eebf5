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
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
source "$here/study_rounds.sh"
rounds_setup "Crash rounds"

start_rounds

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
