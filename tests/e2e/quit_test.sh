#!/usr/bin/env bash
# Ending the real window program in the middle of a trial's feedback: SIGTERM, SIGINT, SIGHUP,
# closing the window and the X server going away each still record the answered trial first,
# then end with their exit code (128 + n for signal n, 0 for the window, 1 for the display).
# A signal while the answer is awaited records nothing; a key typed just before a close is the
# answer, recorded before the close ends the program. Started with standard error closed the
# program runs as usual.
# Usage: quit_test.sh BUILD_DIR. Skipped without Xvfb and xdotool.
set -euo pipefail

source "$(dirname "$0")/lib.sh"
window_test_setup quit "$@"

# Sound NONE (4): no title tune, and after an answer the target's face for 1.5 s and a silent
# pause of 1.5 s, the three seconds in which each way out is tried.
sound=4

answer_taken() { grep -q ' key 49 ' "$dir.err"; }

# to_answer: starts the program in a new folder $dir and brings it to the first trial's wait.
to_answer() {
  start_window_program "$sound" || { fail "the program's window never came"; return 1; }
  wait_for 30 waits_reach 1 || { fail "the title never waited for its key"; return 1; }
  focus_window || { fail "the window went"; return 1; }
  xdotool key space
  wait_for 10 waits_reach 2 || { fail "the menu never came"; return 1; }
  xdotool type t
  wait_for 10 waits_reach 3 || { fail "the test never waited for an answer"; return 1; }
}

# One whole trial line answering place 1, and nothing else.
one_answer_recorded() {
  [ -f "$dir/NONAME.ESP" ] && [ "$(stat -c %s "$dir/NONAME.ESP")" -eq 45 ] &&
    LC_ALL=C grep -a -q -E "^[1-5]1[HM]2[1-5]{5}41C.{31}"$'\r'"\$" "$dir/NONAME.ESP"
}

# name | how it ends | expected exit code
cases=(
  "SIGTERM during the feedback|kill -TERM|143"
  "SIGINT during the feedback|kill -INT|130"
  "SIGHUP during the feedback|kill -HUP|129"
  "the window closed during the feedback|close|0"
  "the X server gone during the feedback|lose-display|1"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name action expected <<<"$case"
  start_xvfb
  if to_answer; then
    xdotool type 1
    if wait_for 5 answer_taken; then
      sleep 0.5  # well inside the three seconds of feedback
      case $action in
        close) "$closer" "$window" ;;
        lose-display) stop_xvfb ;;
        *) $action "$program_pid" ;;
      esac
      await_end 15
      if [ "$code" = "$expected" ] && one_answer_recorded; then
        pass "$name: the answered trial recorded, then exit code $code"
      else
        fail "$name: exit code $code (expected $expected), record file: $(od -c "$dir/NONAME.ESP" 2>/dev/null | head -n 2 || echo none)"
        grep -v '^morvane-timing' "$dir.err" | tail -n 5
      fi
    else
      fail "$name: the answer was never taken"
    fi
  fi
  end_program
  stop_xvfb
done

start_xvfb
# A signal while the answer is awaited: nothing to record.
if to_answer; then
  kill -TERM "$program_pid"
  await_end 15
  [ "$code" = 143 ] && [ ! -e "$dir/NONAME.ESP" ] &&
    pass "SIGTERM while the answer is awaited: nothing recorded, exit code 143" ||
    fail "SIGTERM while the answer is awaited: exit code $code, record file: $(ls "$dir")"
fi
end_program

# A key and a close that reach the program together, while the answer is awaited: the program
# is held still (SIGSTOP) while both are sent, so that one batch of events brings them. A key
# typed before the close is the trial's answer, recorded before the close ends the program with
# 0; a key typed after it is taken by nobody. Three rounds a case.
# name | what is sent, in order | what is recorded
burst_cases=(
  "a key, then a close, in one batch|key close|the answer"
  "a close, then a key, in one batch|close key|nothing"
)
for case in "${burst_cases[@]}"; do
  IFS='|' read -r name sent expected <<<"$case"
  for round in 1 2 3; do
    to_answer || break
    focus_window || true
    kill -STOP "$program_pid"
    for what in $sent; do
      case $what in
        key) xdotool key 1 ;;
        close) "$closer" "$window" ;;
      esac
    done
    kill -CONT "$program_pid"
    await_end 15
    case $expected in
      "the answer") recorded() { one_answer_recorded; } ;;
      nothing) recorded() { [ ! -e "$dir/NONAME.ESP" ]; } ;;
    esac
    if [ "$code" = 0 ] && recorded; then
      pass "$name (round $round): $expected recorded, then exit code 0"
    else
      fail "$name (round $round): exit code $code, record file: $(od -c "$dir/NONAME.ESP" 2>/dev/null | head -n 2 || echo none)"
      grep -v '^morvane-timing' "$dir.err" | tail -n 5 || true
    fi
    end_program
  done
done

# Standard error closed: the window comes, the menu answers, Q ends it.
dir=$(mktemp -d "$work/closed.XXXXXX")
settings_with_sound "$sound" >"$dir/ESPPARAM.DAT"
(cd "$dir" && exec "$morvane" >/dev/null 2>&-) &
program_pid=$!
if wait_for 20 find_window; then
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  sleep 6  # the title's dealing, unseen without the timing log
  focus_window || true
  xdotool key space
  sleep 1
  xdotool type q
  await_end 15
  [ "$code" = 0 ] && pass "standard error closed: the menu's Q ends it with exit code 0" ||
    fail "standard error closed: exit code $code"
else
  fail "standard error closed: no window"
fi
stop_xvfb

finish
