#!/usr/bin/env bash
# morvane-script --study against the real morvane-server on 127.0.0.1: whole sessions through
# the real screens under a clairvoyance plan and a precognition plan, every receipt's line and
# entry the one the server's log stores, and the local record holding the same trials; each
# run's receipts proved in a signed checkpoint, and a second log under the same plan and key
# (a split view) caught by its checkpoint's consistency with the one kept.
# Usage: study_participant_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: study_participant_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

work=$(mktemp -d)
server_pid=""
stop_server() {
  server_code=0
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || server_code=$?
    server_pid=""
  fi
}
trap 'stop_server; rm -rf "$work"' EXIT

# start_server DIR PLAN_JSON DATA: morvane-server over DATA on a port of its choosing; the
# participants' URL in $url.
start_server() {
  local dir=$1
  printf '%s\n' "$2" > "$dir/plan.json"
  "$build/morvane-server" --plan "$dir/plan.json" --data "$3" --listen 127.0.0.1:0 \
    > "$dir/server.txt" 2> "$dir/server_errors.txt" &
  server_pid=$!
  wait_for 20 grep -qs '^participants: ' "$dir/server.txt" ||
    { fail "morvane-server did not start: $(cat "$dir/server_errors.txt")"; finish; }
  url=$(sed -n 's/^participants: //p' "$dir/server.txt")
}

# session NAME PLAN_JSON KEYS [DATA]: a fresh folder (unless it is there), the server started
# over DATA (DIR/data by default), one morvane-script session through it, the server stopped;
# exit code in $code.
session() {
  dir="$work/$1"
  mkdir -p "$dir/data"
  [ -e "$dir/ESPPARAM.DAT" ] || default_settings > "$dir/ESPPARAM.DAT"
  start_server "$dir" "$2" "${4:-$dir/data}"
  code=0
  (cd "$dir" && timeout 120 "$build/morvane-script" --study "$url" --keys "$3" \
    --events events.txt > stdout.txt 2> stderr.txt) || code=$?
  stop_server
}

# Holds, for the folder $1 and $2 expected trials, each receipt against the entry the server's
# log stores under its number (read from study.sqlite once the server has stopped): the same
# line, places, target and answer; the event log's "study answer ENTRY LINE" and the local
# record's line (columns 1 to 35, the record's own stem after them) agreeing with it.
receipts_match_the_log() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import json, sqlite3, sys
folder, count = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect("file:%s/data/study.sqlite?mode=ro" % folder, uri=True)
entries = {idx: json.loads(bytes(raw)) for idx, raw in db.execute("SELECT idx, bytes FROM entries")}
receipts = [json.loads(line) for line in open(folder + "/receipts.jsonl")]
notes = [line.rstrip("\n").split(" ", 3)[3] for line in open(folder + "/events.txt")
         if line.split(" ")[1:3] == ["study", "answer"]]
record = open(folder + "/NONAME.ESP", "rb").read().decode("ascii").split("\r\n")[:-1]
assert len(entries) == count + 1, "the log holds %d entries besides the plan" % (len(entries) - 1)
assert len(receipts) == count and len(notes) == count and len(record) == count, \
    (len(receipts), len(notes), len(record))
for receipt, note, local in zip(receipts, notes, record):
    entry = entries[receipt["entry"]]
    assert receipt["verified"] is True, receipt
    assert receipt["line"] == entry["line"], (receipt["line"], entry["line"])
    assert str(receipt["places"]) == str(entry["places"]), (receipt, entry)
    assert int(receipt["target"]) == int(entry["target"]), (receipt, entry)
    assert str(receipt["answer"]) == str(entry["answer"]), (receipt, entry)
    assert note == "%d %s" % (receipt["entry"], entry["line"]), note
    assert local[:35] == entry["line"][:35] and local[35:] == "NONAME  ", local
assert sorted(r["entry"] for r in receipts) == list(range(1, count + 1))
EOF
}

plan() {  # plan TEST_TYPE RUNS TRIALS COLOUR SOUND VISUAL
  printf '{"study": "participant test", "test_type": "%s", "runs_per_participant": %s,
  "trials_per_run": %s, "colour": "%s", "sound": "%s", "visual": "%s", "max_trials": 1000,
  "looks": [100, 1000], "stop_bf": 10, "priors": ["uniform"], "blind": false}' "$@"
}

# Two clairvoyance runs of five, then T with no run left, then Q at the menu.
session clairvoyance "$(plan C 2 5 3 4 4)" "xT12345T54321TQ"
check "a clairvoyance session against morvane-server ends with exit 0" test "$code" -eq 0
check "morvane-server stops with exit 0 after it" test "$server_code" -eq 0
check "each of the ten receipts is the trial the server's log stores" \
  receipts_match_the_log "$dir" 10
check "each clairvoyance receipt's commitment opens to its target" \
  /usr/bin/python3 -c '
import hashlib, json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    assert hashlib.sha256(str(r["target"]).encode() + bytes.fromhex(r["nonce"])).hexdigest() == r["commitment"], r
' "$dir/receipts.jsonl"
check "the participant with no run left is noted" grep -q ' study done$' "$dir/events.txt"
check "each run's end proves its receipts in a signed checkpoint, the second's consistent with the first's" \
  bash -c "grep -c ' study receipt [0-9]* included ' '$dir/events.txt' | grep -qx 15 &&
    grep -q ' study consistency 6 11 verified$' '$dir/events.txt'"
check "the summary analysis reads the study's trials from the local record" \
  bash -c "cd '$dir' && timeout 60 '$build/morvane-script' --keys xAQQ --events analysis.txt > /dev/null 2>&1 && grep -q ' You have made 10 attemps$' analysis.txt"

# Precognition with feedback: two answers, Q (the run ends, nothing stored), then a whole run.
session precognition "$(plan P 2 3 1 1 1)" "xT24QT531Q"
check "a precognition session against morvane-server ends with exit 0" test "$code" -eq 0
check "each of the five receipts is the trial the server's log stores" \
  receipts_match_the_log "$dir" 5
check "the Q is noted and the precognition receipts hold no commitment" \
  bash -c "grep -q ' study quit$' '$dir/events.txt' && ! grep -q '\"commitment\":\"' '$dir/receipts.jsonl'"
check "the lines hold the plan's red, sound and picture ALL, precognition" \
  bash -c "! cut -c4,10-12 '$dir/NONAME.ESP' | grep -v '^111P$'"

# A split view: a second log under the same plan and the same key, shown to the same participant
# after the first. Its checkpoint of the same size has another head.
session split "$(plan C 1 3 3 4 4)" "xT123Q"
check "the first log's run ends with exit 0, its checkpoint kept" \
  bash -c "[ $code -eq 0 ] && sed -n 3p '$dir/checkpoint.txt' | grep -qx 4"
mkdir "$dir/other"
cp -p "$dir/data/server.key" "$dir/other/server.key"
rm -f "$dir/NONAME.ESP"
session split "$(plan C 1 3 3 4 4)" "xT123Q" "$dir/other"
check "the second log under the same key: exit 6, the fork named" \
  bash -c "[ $code -eq 6 ] && grep -q ' study consistency 4 4 refused two signed trees of 4 entries differ: the log forked' '$dir/events.txt'"

finish
