# What the tests share that run morvane-script --study participants through a fault of the
# study's PostgreSQL database and hold what they kept against the store. Source it after lib.sh
# and postgres_cluster.sh (its sql), with $script, $work, $participants and $trials set.
#   start_participants URL   a folder $work/pN for each, and in it a whole run, T again (no run
#                            left) and Q at the menu; their processes in client_pids
#   await_participants WHAT  each ended its run with exit 0, riding through WHAT
#   check_participants_match_store   each one's receipts, answer notes and local record are the
#                            store's lines of its participant, in order
#   check_log_whole          the log holds every trial once, without a gap, and none is left open;
#                            sets $count, the log's size
start_participants() {
  local keys n
  keys="xT$(printf '%s' 3141592653589793238462643 | cut -c1-$trials | tr 0-9 1-51-5)TQ"
  for ((n = 1; n <= participants; n++)); do
    mkdir "$work/p$n"
    default_settings > "$work/p$n/ESPPARAM.DAT"
    (cd "$work/p$n" && exec timeout 120 "$script" --study "$1" --keys "$keys" --events events.txt \
      > stdout.txt 2> stderr.txt) &
    client_pids+=($!)
  done
}

await_participants() {
  local n status
  for ((n = 1; n <= participants; n++)); do
    status=0
    wait "${client_pids[$((n - 1))]}" || status=$?
    client_pids[$((n - 1))]=""
    check "participant $n rides through $1 to the run's end (exit $status)" [ "$status" -eq 0 ]
    [ "$status" -eq 0 ] || cat "$work/p$n/stderr.txt"
  done
  client_pids=()
}

matches_store() {
  local folder=$1 participant
  participant=$(/usr/bin/python3 -c "import json,sys; print({json.loads(l)['participant'] for l in open(sys.argv[1])}.pop())" "$folder/receipts.jsonl")
  sql "SELECT t.line FROM entries e JOIN trials t ON t.id = e.trial WHERE t.participant = $participant
       ORDER BY e.idx" > "$folder/stored.txt"
  /usr/bin/python3 - "$folder" "$trials" <<'PY'
import json, sys
folder, trials = sys.argv[1], int(sys.argv[2])
stored = open(folder + "/stored.txt").read().split("\n")[:-1]
receipts = [json.loads(line) for line in open(folder + "/receipts.jsonl")]
record = open(folder + "/NONAME.ESP", "rb").read().decode("ascii").split("\r\n")[:-1]
notes = [line.split(" ", 4)[3] for line in open(folder + "/events.txt") if " study answer " in line]
assert len(stored) == trials, "%d stored" % len(stored)
assert [r["line"] for r in receipts] == stored, "the receipts are not the stored lines"
assert [r["index"] for r in receipts] == list(range(1, trials + 1)), [r["index"] for r in receipts]
assert all(r["verified"] for r in receipts)
assert [line[:35] for line in record] == [line[:35] for line in stored], "the local record differs"
assert len(notes) == trials and len(set(notes)) == trials, notes
PY
}

check_participants_match_store() {
  local n
  for ((n = 1; n <= participants; n++)); do
    check "participant $n: its $trials receipts, notes and local lines are the store's, in order" \
      matches_store "$work/p$n"
  done
}

whole_log() {
  [ "$count" -eq $((participants * trials + 1)) ] && [ "$lowest" -eq 0 ] &&
    [ "$highest" -eq $((count - 1)) ] && [ "$head" -eq "$count" ]
}

check_log_whole() {
  IFS='|' read -r count lowest highest head < <(sql "SELECT count(*), min(idx), max(idx),
    (SELECT size FROM log_head) FROM entries")
  check "the log holds every trial once, without a gap ($count entries, $lowest to $highest, head $head)" \
    whole_log
  check "no trial is stored twice, and every stored trial has its entry" \
    [ "$(sql "SELECT (SELECT count(*) FROM (SELECT 1 FROM trials WHERE state = 'answered'
      GROUP BY participant, run, idx HAVING count(*) > 1) twice) + (SELECT count(*) FROM trials
      t WHERE state = 'answered' AND NOT EXISTS (SELECT 1 FROM entries e WHERE e.trial = t.id))")" -eq 0 ]
  check "no trial is left open" [ "$(sql "SELECT count(*) FROM trials WHERE state = 'open'")" -eq 0 ]
}
