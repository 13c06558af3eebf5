#!/usr/bin/env bash
# The program started with standard output or error closed, or writing into a pipe nobody
# reads: no file it opens takes the place of a closed descriptor (so no message lands in the
# record file or the event log), and a broken pipe gives the program's own exit code, not a
# death by SIGPIPE.
# Usage: descriptors_test.sh BUILD_DIR
set -euo pipefail
source "$(dirname "$0")/lib.sh"
script_test_setup descriptors "$@"
build_fault_shim "$work"

old_lines() {
  local i
  for ((i = 0; i < $1; i++)); do printf '33H24152311C1993- 7- 414: 5: 9    3NONAME  \r\n'; done
}

# Runs its arguments with standard output and error on a pipe whose reading end is already
# closed; prints the exit code, or "signal N" when a signal ended it.
broken_pipe() {
  /usr/bin/python3 -c '
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
code = subprocess.run(sys.argv[1:], stdout=w, stderr=w).returncode
print(code if code >= 0 else "signal %d" % -code)' "$@"
}

# Every line of an event log is "<ms> <event>", and the last is the exit.
well_formed_log() {
  ! grep -a -v -q -E '^[0-9]+ [a-z]+( |$)' "$1" && tail -n 1 "$1" | grep -q -E '^[0-9]+ exit '
}
# A record file of whole trial lines only.
whole_lines() {
  ! LC_ALL=C grep -a -v -q -E "^[1-5][1-5][HM][1-3][1-5]{5}[1-4][1-4][CP].{31}"$'\r'"\$" "$1" &&
    [ "$(tail -c 1 "$1" | od -An -tu1 | tr -d ' ')" = 10 ]
}

# name | how the descriptors are arranged | keys | what is wrong in the folder | expected exit
# A full disk (the fault shim) fails the first answer's append: the fatal stop's message is
# written while the record file is open.
cases=(
  "standard error closed, fatal stop while appending|2>&-|xT12QQ|full|101"
  "standard output and error closed, fatal stop while appending|>&- 2>&-|xT12QQ|full|101"
  "standard output closed, the text screen written|>&-|xQ|fail-graphics|1"
  "standard error closed, the key script runs out|2>&-|xT1|none|3"
  "standard input, output and error closed|<&- >&- 2>&-|xT1QQ|none|0"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name redirections keys fault expected <<<"$case"
  dir=$(mktemp -d "$work/case.XXXXXX")
  default_settings > "$dir/ESPPARAM.DAT"
  old_lines 3 > "$dir/NONAME.ESP"
  wrapper=()
  extra=()
  case $fault in
    full) wrapper=(env LD_PRELOAD="$shim" MORVANE_SHIM_FILE=NONAME.ESP MORVANE_SHIM_WRITE=fail:28) ;;
    fail-graphics) extra=(--fail graphics) ;;
  esac
  status=0
  (cd "$dir" && eval "exec \"\${wrapper[@]}\" \"$script\" --keys \"$keys\" --events \"$dir/events\" \"\${extra[@]}\" $redirections") ||
    status=$?
  problems=()
  [ "$status" = "$expected" ] || problems+=("exit code $status, expected $expected")
  well_formed_log "$dir/events" || problems+=("the event log holds other text: $(grep -a -v -E '^[0-9]+ [a-z]+( |$)' "$dir/events" | head -n 2)")
  whole_lines "$dir/NONAME.ESP" || problems+=("the record file holds other text: $(LC_ALL=C grep -a -v -E '^[1-5][1-5][HM]' "$dir/NONAME.ESP" | head -n 2)")
  left=$(cd "$dir" && ls -A | grep -v -x -e ESPPARAM.DAT -e NONAME.ESP -e NONAME.ESP.chain -e events || true)
  [ -z "$left" ] || problems+=("files made: $left")
  taken=$(cd "$dir" && grep -l -a -e 'morvane' -e 'Graphics error' -e 'key script' -- * | grep -v -x events || true)
  [ -z "$taken" ] || problems+=("a message went into $taken")
  if [ "${#problems[@]}" -eq 0 ]; then pass "$name: exit $status, files untouched by the messages"; else fail "$name: ${problems[*]}"; fi
done

# A pipe that nobody reads: the program's own exit code.
pipe_cases=(
  "the text screen into a broken pipe|1|--fail graphics"
  "the fatal stop's message into a broken pipe|5|--keys xT1QQ"
)
for case in "${pipe_cases[@]}"; do
  IFS='|' read -r name expected arguments <<<"$case"
  dir=$(mktemp -d "$work/pipe.XXXXXX")
  default_settings > "$dir/ESPPARAM.DAT"
  old_lines 3 > "$dir/NONAME.ESP"
  chmod a-w "$dir/NONAME.ESP"
  read -r -a args <<<"$arguments"
  # As an unprivileged user where the test runs as root, so that the write protection holds.
  runner=()
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$unprivileged" "$dir"
    runner=("${as_unprivileged[@]}")
  fi
  got=$(cd "$dir" && broken_pipe "${runner[@]}" "$script" "${args[@]}")
  [ "$got" = "$expected" ] && pass "$name: exit code $got" || fail "$name: $got, expected exit code $expected"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
