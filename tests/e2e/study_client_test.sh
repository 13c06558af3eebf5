#!/usr/bin/env bash
# morvane-script --study against a stand-in server on 127.0.0.1 (study_fake_server.py): whole
# runs through the real screens under the plan's settings, each receipt and each local line
# matching what the server stored; requests whose outcome the server could not tell sent again,
# each trial kept once; and each broken rule or lost server ending the run with its message and
# exit code, no trial made up.
# Usage: study_client_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: study_client_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_server DIR ARGS...: the stand-in, its port in $port, its stored trials in DIR/store.json.
start_server() {
  local dir=$1
  shift
  rm -f "$dir/port"
  /usr/bin/python3 "$here/study_fake_server.py" "$dir/port" "$dir/store.json" "$@" &
  server_pid=$!
  wait_for 10 test -s "$dir/port" || { fail "the stand-in server did not start"; finish; }
  port=$(cat "$dir/port")
}

# run_study DIR KEYS: morvane-script in DIR against the stand-in; exit code in $code.
run_study() {
  local dir=$1 keys=$2
  code=0
  (cd "$dir" && timeout 60 "$build/morvane-script" --study "http://127.0.0.1:$port" \
    --keys "$keys" --events events.txt > stdout.txt 2> stderr.txt) || code=$?
}

# fresh NAME: an empty working folder with the default settings (blue, sound and picture ALL,
# clairvoyance), none of which a study run goes by.
fresh() {
  dir="$work/$1"
  mkdir "$dir"
  default_settings > "$dir/ESPPARAM.DAT"
}

# Checks, for the folder $1 and $2 expected trials: the server stored $2 lines; receipts.jsonl
# holds them in order, each verified, with its entry; the event log notes each as
# "study answer ENTRY LINE"; the local record holds each line with the record's own stem.
check_receipts() {
  local dir=$1 count=$2
  /usr/bin/python3 - "$dir" "$count" <<'EOF'
import json, sys
folder, count = sys.argv[1], int(sys.argv[2])
stored = json.load(open(folder + "/store.json"))
receipts = [json.loads(line) for line in open(folder + "/receipts.jsonl")]
notes = [line.rstrip("\n").split(" ", 3) for line in open(folder + "/events.txt")
         if line.split(" ")[1] == "study" and line.split(" ")[2] == "answer"]
record = open(folder + "/NONAME.ESP", "rb").read().decode("ascii").split("\r\n")
assert record[-1] == "", "the record does not end in CR LF"
record = record[:-1]
assert len(stored) == count, "the server stored %d trials" % len(stored)
assert len(receipts) == count, "%d receipts" % len(receipts)
assert len(notes) == count, "%d study notes" % len(notes)
assert len(record) == count, "%d local lines" % len(record)
for s, r, n, local in zip(stored, receipts, notes, record):
    assert r["line"] == s["line"] and r["entry"] == s["entry"], (r, s)
    assert r["verified"] is True and r["answer"] == s["answer"], r
    assert n[3] == "%d %s" % (s["entry"], s["line"]), n
    assert local[:35] == s["line"][:35] and local[35:] == "NONAME  ", (local, s["line"])
EOF
}

# --- A clairvoyance run under the plan's settings -----------------------------------------
fresh honest
start_server "$dir" --test-type C --trials 5 --runs 1 --colour 3 --sound 4 --visual 4
# Five answers, then T again with no run left, then Q at the menu.
run_study "$dir" "xT12345TQ"
stop_server
check "a clairvoyance run ends with exit 0" test "$code" -eq 0
check "its five receipts, notes and local lines match the stored lines" check_receipts "$dir" 5
check "every line holds the plan's black, silent, pictureless clairvoyance" \
  bash -c "! cut -c4,10-12 '$dir/NONAME.ESP' | grep -v '^344C$'"
check "the run is shown on the plan's black and the person's blue comes back after it" \
  bash -c "grep -E ' bkcolor ' '$dir/events.txt' | cut -d' ' -f3 | tr -d '\n' | grep -qx 10101"
check "no sound is made during the run under the plan's silent feedback" \
  bash -c "! awk '\$2 == \"bkcolor\" { inside = \$3 == 0 } inside && \$2 == \"sound\"' '$dir/events.txt' | grep -q ."
check "the participant with no run left is noted, and no trial is begun" \
  bash -c "grep -q ' study done$' '$dir/events.txt' && [ \$(awk '\$2 == \"key\"' '$dir/events.txt' | wc -l) -eq 9 ]"
check "at the run's end the checkpoint, then each receipt's inclusion in it, are noted verified" \
  bash -c "grep -A5 ' study key morvane/' '$dir/events.txt' | cut -d' ' -f2- | tr '\n' '|' |
    grep -qx 'study key .*|study checkpoint 6 verified|study receipt 1 included 6|study receipt 2 included 6|study receipt 3 included 6|study receipt 4 included 6|'"
check "the verified checkpoint is kept in checkpoint.txt under the study's key" \
  bash -c "head -n 1 '$dir/checkpoint.txt' | grep -q '^morvane/[0-9a-f]*+[0-9a-f]\{8\}+' && sed -n 3p '$dir/checkpoint.txt' | grep -qx 6"
check "the summary analysis reads the local record" \
  bash -c "cd '$dir' && timeout 60 '$build/morvane-script' --keys xAQQ --events analysis.txt > /dev/null 2>&1 && grep -q ' You have made 5 attemps$' analysis.txt"

# --- Precognition, a Q in the middle, two runs ---------------------------------------------
fresh precognition
start_server "$dir" --test-type P --trials 3 --runs 2 --colour 1 --sound 2 --visual 3
run_study "$dir" "xT2QT543TQ"
stop_server
check "a precognition session with a Q ends with exit 0" test "$code" -eq 0
check "one trial before the Q and three in the second run are stored and kept" check_receipts "$dir" 4
check "the Q reaches the server and is noted" grep -q ' study quit$' "$dir/events.txt"
check "the second run's checkpoint is held consistent with the first run's" \
  bash -c "grep -q ' study consistency 2 5 verified$' '$dir/events.txt' && grep -c ' study receipt 1 included' '$dir/events.txt' | grep -qx 2"
check "the precognition receipts hold no commitment" \
  /usr/bin/python3 -c "import json,sys; assert all(json.loads(l)['commitment'] is None for l in open(sys.argv[1]))" "$dir/receipts.jsonl"

# --- A connection lost under the first answer, after the server stored it ------------------
fresh dropped_once
start_server "$dir" --test-type C --trials 3 --fault drop-once
run_study "$dir" "xT123Q"
stop_server
check "an answer sent again after a lost connection ends with exit 0" test "$code" -eq 0
check "the answer sent twice is stored once, with one receipt" check_receipts "$dir" 3

# --- Outcomes not known: the same request sent again, each trial kept once -----------------
# name | server fault | keys | trials kept | the resend noted
unknown_cases=(
  "an answer stored whose reply was a 503|unknown-after|xT123Q|3|/api/trials/t1/answer after 503"
  "an answer not stored, answered 503|unknown-before|xT123Q|3|/api/trials/t1/answer after 503"
  "a deal opened whose reply was a 503, gone on with|deal-unknown|xT123Q|3|/api/trials after 503"
  "a deal opened whose connection closed before the reply|deal-drop|xT123Q|3|"
  "an enrolment made whose reply was a 503|enrol-unknown|xT123Q|3|/api/participants after 503"
  "a Q kept whose reply was a 503|quit-unknown|xT1QQ|1|/api/trials/t2/answer after 503"
)
for entry in "${unknown_cases[@]}"; do
  IFS='|' read -r name fault keys kept resend <<< "$entry"
  fresh "unknown_$fault"
  start_server "$dir" --test-type C --trials 3 --fault "$fault"
  run_study "$dir" "$keys"
  stop_server
  if [ "$code" -eq 0 ] && check_receipts "$dir" "$kept" &&
    { [ -z "$resend" ] || grep -qF " study resend $resend" "$dir/events.txt"; }; then
    pass "$name: exit 0, $kept trial(s) kept once, receipts and local lines the stored ones"
  else
    fail "$name: exit $code: $(grep ' study ' "$dir/events.txt" | head -n 5) $(cat "$dir/stderr.txt")"
  fi
done
check "a deal gone on with is noted, and answered as the trial first dealt, none other opened" \
  grep -q ' study resume t1$' "$work/unknown_deal-unknown/events.txt"
check "its receipts are of the trials first dealt" \
  /usr/bin/python3 -c "import json,sys; r=[json.loads(l) for l in open(sys.argv[1])]; assert [x['trial'] for x in r] == ['t1','t2','t3'], r" \
  "$work/unknown_deal-unknown/receipts.jsonl"
check "the Q sent again ends the run as the first did" grep -q ' study quit$' "$work/unknown_quit-unknown/events.txt"

# The server's Retry-After is waited for before the answer goes again.
fresh retry_after
start_server "$dir" --test-type C --trials 3 --fault unknown-after --retry-after 2
run_study "$dir" "xT123Q"
stop_server
check "an answer sent again after Retry-After: 2 waits those 2 s, and is kept once" \
  /usr/bin/python3 - "$dir" "$code" <<'EOF2'
import json, sys
folder, code = sys.argv[1], int(sys.argv[2])
posts = [json.loads(line) for line in open(folder + "/store.json.posts")]
sent = [p for p in posts if p["path"] == "/api/trials/t1/answer"]
assert code == 0, code
assert [p["status"] for p in sent] == [503, 409], sent
assert sent[1]["time"] - sent[0]["time"] >= 1.9, sent
assert len(json.load(open(folder + "/store.json"))) == 3
EOF2

# A store that stays unavailable: the answer is sent a bounded number of times, then the run
# ends as any refusal does, saying why and how often it was sent.
fresh unavailable
start_server "$dir" --test-type C --trials 3 --fault unavailable
run_study "$dir" "xT123Q"
stop_server
check "an answer answered 503 each time: sent 5 times, then exit 4, nothing kept or made up" \
  bash -c "[ $code -eq 4 ] && grep -q 'cannot send the answer of trial t1: 503 .*(sent 5 times in [0-9]* s; whether the server kept it is not known)' '$dir/stderr.txt' &&
    [ ! -e '$dir/receipts.jsonl' ] && [ ! -e '$dir/NONAME.ESP' ] &&
    [ \$(grep -c '/api/trials/t1/answer' '$dir/store.json.posts') -eq 5 ] &&
    [ \$(grep -c ' study resend ' '$dir/events.txt') -eq 4 ]"

# --- Broken rules and lost servers: message, exit code, nothing made up --------------------
# name | server fault | exit code | a part of the message | receipts kept
cases=(
  "a nonce that does not open the commitment|commitment|6|commitment does not open|1"
  "a stored line with other places|line|6|disagrees in placeSymbols|1"
  "a clairvoyance trial without a commitment|no-commitment|6|without a commitment|0"
  "an answer refused with 500|status500|4|refused: 500 The store is not there.|0"
  "an answer that is not JSON|garbage|4|not a JSON object|0"
  "every answer's connection closed|drop|4|did not answer|0"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name fault want message receipts <<< "$entry"
  fresh "fault_$fault"
  start_server "$dir" --test-type C --trials 3 --fault "$fault"
  run_study "$dir" "xT123Q"
  stop_server
  kept=0
  [ -f "$dir/receipts.jsonl" ] && kept=$(wc -l < "$dir/receipts.jsonl")
  if [ "$code" -eq "$want" ] && grep -qF "$message" "$dir/stderr.txt" && [ "$kept" -eq "$receipts" ] &&
    [ ! -e "$dir/NONAME.ESP" ] && tail -n 1 "$dir/events.txt" | grep -q " exit $want\$"; then
    pass "$name: exit $want, the message, $receipts receipt(s), no local line"
  else
    fail "$name: exit $code (wanted $want), $kept receipt(s): $(cat "$dir/stderr.txt")"
  fi
done

# The log's faults, found when the run ends: exit 6, the reason noted, the checkpoint not kept.
# name | server fault | a part of the reason
log_cases=(
  "checkpoints signed by another key than the study's|log-resign|checkpoint refused the log's checkpoint does not hold"
  "checkpoints that leave out the last receipt's entry|log-omit|checkpoint refused no checkpoint came within 5000 ms that holds entry 3"
  "an entry served with another line than its receipt's|log-entry|receipt 1 refused entry 1 holds another line"
  "inclusion proofs with a hash changed|log-proof|receipt 2 refused entry 2 is not in the signed tree of 4 entries"
)
for entry in "${log_cases[@]}"; do
  IFS='|' read -r name fault reason <<< "$entry"
  fresh "log_$fault"
  start_server "$dir" --test-type C --trials 3 --fault "$fault"
  run_study "$dir" "xT123Q"
  stop_server
  if [ "$code" -eq 6 ] && grep -qF " study $reason" "$dir/events.txt" &&
    grep -q "the study's log does not hold" "$dir/stderr.txt" && [ ! -e "$dir/checkpoint.txt" ] &&
    [ "$(wc -l < "$dir/receipts.jsonl")" -eq 3 ]; then
    pass "$name: exit 6, noted, nothing kept"
  else
    fail "$name: exit $code: $(grep ' study ' "$dir/events.txt" | tail -n 3) $(cat "$dir/stderr.txt")"
  fi
done

# A later session in the same folder against a log signed by another key for the same plan.
fresh key_changed
start_server "$dir" --test-type C --trials 3
run_study "$dir" "xT123Q"
stop_server
mv "$dir/events.txt" "$dir/first_events.txt"
rm -f "$dir/NONAME.ESP"
start_server "$dir" --test-type C --trials 3
run_study "$dir" "xT123Q"
stop_server
check "a key other than the one kept from an earlier session: exit 6" \
  bash -c "[ $code -eq 6 ] && grep -q ' study key refused the study.s key is not the one kept in checkpoint.txt' '$dir/events.txt'"

check "the receipt that does not hold says why" \
  grep -q '"verified":false,"fault":"the commitment does not open' "$dir/../fault_commitment/receipts.jsonl"
check "the event log notes the trial that does not hold" \
  grep -q ' study unverified 1 the commitment does not open' "$work/fault_commitment/events.txt"

fresh unreachable
# A port nobody listens on: the stand-in's, once it has stopped.
start_server "$dir"
stop_server
run_study "$dir" "xT1Q"
check "a server that is not there: exit 4 and the reason" \
  bash -c "[ $code -eq 4 ] && grep -q 'cannot reach the study server 127.0.0.1:$port' '$dir/stderr.txt'"

fresh silent
start_server "$dir" --fault silent
run_study "$dir" "xT1Q"
stop_server
check "a server that never answers: exit 4 once the deadline passed" \
  bash -c "[ $code -eq 4 ] && grep -q 'no answer in time' '$dir/stderr.txt'"

fresh bad_address
code=0
(cd "$dir" && "$build/morvane-script" --study "https://127.0.0.1:1" --keys xQ > /dev/null 2> stderr.txt) ||
  code=$?
check "an https address is refused before anything runs: exit 2" \
  bash -c "[ $code -eq 2 ] && grep -q 'https' '$dir/stderr.txt' && [ ! -e '$dir/receipts.jsonl' ]"

finish
