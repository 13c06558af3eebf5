#!/usr/bin/env bash
# Every wait of the real window program ends: with its X server gone it ends with exit code 1
# within seconds at whatever screen it stood (the menu, a trial's answer, a wrong key's notice
# and the menu after it, name entry, the title tune, a trial's feedback), and a window closed
# while it waits for a key or gives feedback always ends it, over 40 rounds.
# Usage: display_lost_test.sh BUILD_DIR. Skipped without Xvfb and xdotool.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
window_test_setup display "$@"
lanes=()
test_pid=$$
end_lanes() {
  set +e
  for lane in "${lanes[@]}"; do kill -TERM "$lane" 2>/dev/null; wait "$lane" 2>/dev/null; done
  remove_work
}
trap end_lanes EXIT

# The longest a lost display or a close may take to end the program.
end_within=10

# press KEY WAITS: types KEY and waits until the program waits for its WAITS-th key.
press() {
  xdotool type "$1"
  wait_for 15 waits_reach "$2" || { echo "no key wait $2 after '$1'"; return 1; }
}

# The screens, each reached from the start: sound mode, then the steps.
to_menu() { start_window_program 4 && wait_for 30 waits_reach 1 && focus_window && press " " 2; }
to_answer() { to_menu && press t 3; }
to_notice() { to_menu && xdotool type z && wait_for 5 logged ' key 122 ' && sleep 0.5; }
to_menu_after_notice() { to_menu && press z 3; }
to_name_entry() { to_menu && press c 3 && press f 4 && press A 5; }
to_title_tune() { start_window_program 1 && wait_for 30 logged ' tone-request ' && sleep 0.5; }
to_feedback() { to_answer && xdotool type 1 && wait_for 5 logged ' key 49 ' && sleep 0.5; }

# name | how the program is brought there
screens=(
  "the menu|to_menu"
  "a trial's answer|to_answer"
  "a wrong key's notice|to_notice"
  "the menu after a wrong key's notice|to_menu_after_notice"
  "name entry|to_name_entry"
  "the title tune|to_title_tune"
  "a trial's feedback|to_feedback"
)
for case in "${screens[@]}"; do
  IFS='|' read -r name reach <<<"$case"
  start_xvfb
  if $reach; then
    stop_xvfb
    started=$(date +%s%N)
    await_end "$end_within"
    took=$((($(date +%s%N) - started) / 1000000))
    if [ "$code" = 1 ]; then
      pass "the X server gone at $name: exit code 1 after $took ms"
    else
      fail "the X server gone at $name: exit code $code after $took ms (expected 1 within $end_within s)"
      grep -v '^morvane-timing' "$dir.err" | tail -n 5
    fi
  else
    fail "$name was never reached"
  fi
  end_program
  stop_xvfb
done

# --- A close is never lost: 40 rounds in four lanes, each with an X server of its own. -------
# Round r closes the window at kind r mod 5: at the menu's wait, at the first trial's wait, or
# 0.1, 1.0 or 2.0 s into the first trial's three seconds of feedback. A close while waiting
# records nothing; one in the feedback records the answered trial first. Each ends with 0.
rounds=40
lane_count=4
close_kinds=("the menu's wait|to_menu|" "a trial's wait|to_answer|" \
             "0.1 s into feedback|to_answer|0.1" "1.0 s into feedback|to_answer|1.0" \
             "2.0 s into feedback|to_answer|2.0")
one_answer_recorded() {
  [ -f "$dir/NONAME.ESP" ] && [ "$(stat -c %s "$dir/NONAME.ESP")" -eq 45 ]
}
close_round() {  # close_round ROUND
  local kind=${close_kinds[$(($1 % ${#close_kinds[@]}))]}
  local name reach into
  IFS='|' read -r name reach into <<<"$kind"
  if ! $reach; then
    fail "round $1 ($name): not reached"
    grep -v '^morvane-timing' "$dir.err" | tail -n 5
    end_program
    return 0
  fi
  if [ -n "$into" ]; then
    xdotool type 1
    if ! wait_for 5 logged ' key 49 '; then
      fail "round $1 ($name): the answer was never taken"
      end_program
      return 0
    fi
    sleep "$into"
  fi
  "$closer" "$window" || fail "round $1 ($name): the close could not be asked for"
  await_end "$end_within"
  local recorded=no
  one_answer_recorded && recorded=yes
  local wanted=no
  [ -n "$into" ] && wanted=yes
  if [ "$code" = 0 ] && [ "$recorded" = "$wanted" ]; then
    pass "round $1: closed at $name, exit code 0, trial recorded: $recorded"
  else
    fail "round $1: closed at $name, exit code $code (expected 0), trial recorded: $recorded (expected $wanted)"
    grep -v '^morvane-timing' "$dir.err" | tail -n 5
  fi
  end_program
}
close_lane() {  # close_lane LANE: every lane_count-th round from LANE, on its own X server
  work=$(mktemp -d "$work/lane.XXXXXX")
  xvfb_pid=""
  program_pid=""
  trap 'end_program; stop_xvfb' EXIT
  trap 'exit 143' TERM
  start_xvfb
  # A lane stops, and its trap ends its X server, once the test itself is gone (killed whole).
  for ((round = $1; round < rounds; round += lane_count)); do
    kill -0 "$test_pid" 2>/dev/null || exit 1
    close_round "$round"
  done
  echo "lane $1 done"
  exit $((failures > 0))
}
for ((lane = 0; lane < lane_count; lane++)); do
  close_lane "$lane" >"$work/lane$lane.log" 2>&1 &
  lanes+=($!)
done
for lane in "${!lanes[@]}"; do
  wait "${lanes[$lane]}" || true
  cat "$work/lane$lane.log"
  failures=$((failures + $(grep -c '^FAIL' "$work/lane$lane.log" || true)))
done
lanes=()
closed=$(cat "$work"/lane*.log | grep -c '^ok   - round' || true)
check "a close ended the program in every one of $rounds rounds ($closed did)" [ "$closed" = "$rounds" ]

finish
