# What the whole-program checks share: a line for each check, passed or failed, and the closing
# count. Source it, report with pass/fail (or check NAME COMMAND...), and end with finish.
failures=0
pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
# Exits 1 with the number of failed checks, if any failed.
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
}

# The settings record the program writes at its first start, and the same with sound
# reinforcement $1.
default_settings() { printf '\x01\x00\x01\x00\x32\x0aNONAME.ESP\0\0\0\0\0\x01\x00\x01\x00\x43'; }
settings_with_sound() {
  printf "\\x01\\x00\\x01\\x00\\x32\\x0aNONAME.ESP\\0\\0\\0\\0\\0\\x0$1\\x00\\x01\\x00\\x43"
}

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds; fails after SECONDS,
# or as soon as the program of $program_pid (when set) has died.
wait_for() {
  local tries=$(($1 * 20))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    if [ -n "${program_pid:-}" ] && ! kill -0 "$program_pid" 2>/dev/null; then return 1; fi
    sleep 0.05
  done
}

# The names in folder $1 that are not ESPPARAM.DAT but start with it: a save's temporary files.
temporaries() { (cd "$1" && for name in ESPPARAM.DAT?*; do [ -e "$name" ] && echo "$name"; done) || true; }

# Re-runs the calling script inside a private mount namespace (as root, where one can be made),
# so that a tmpfs it mounts vanishes with it. Call it before anything else, with "$@".
in_private_mount_namespace() {
  if [ "${MORVANE_FAULT_NAMESPACE:-}" != 1 ] && [ "$(id -u)" -eq 0 ] &&
    unshare --mount --propagation private true 2>/dev/null; then
    exec env MORVANE_FAULT_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
  fi
}

# Builds the fault shim (LD_PRELOAD) into folder $1; its path in $shim.
build_fault_shim() {
  shim="$1/fault_shim.so"
  cc -shared -fPIC -o "$shim" "$(dirname "${BASH_SOURCE[0]}")/fault_shim.c" -ldl ||
    { echo "FAIL - cannot build the fault shim"; exit 1; }
  # A sanitizer build wants its runtime first among the loaded libraries; the shim comes first.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
}

# --- A test's own folder --------------------------------------------------------------------
# make_work NAME: a new folder /tmp/morvane-NAME.XXXXXX in $work, removed when the test exits,
# the program of $program_pid and the X server of $xvfb_pid ended first; SIGTERM and SIGINT end
# the test the same way. A test with more to end sets its own EXIT trap, which calls remove_work.
make_work() {
  work=$(mktemp -d "/tmp/morvane-$1.XXXXXX")
  program_pid=""
  xvfb_pid=""
  trap remove_work EXIT
  trap 'exit 143' TERM INT
}
remove_work() {
  set +e
  end_program
  stop_xvfb
  rm -rf "$work"
}

# script_test_setup NAME BUILD_DIR: what a test of the scripted runner begins with: $script,
# BUILD_DIR's morvane-script, and $work from make_work NAME.
script_test_setup() {
  local build
  build=$(cd "${2:?usage: $(basename "$0") BUILD_DIR}" && pwd)
  script=$build/morvane-script
  make_work "$1"
}

# --- The real window under a virtual X server ----------------------------------------------
# These use $work (the test's folder), $dir (the program's folder; its standard error in
# $dir.err, with MORVANE_TIMING_LOG=1), and set $xvfb_pid, $program_pid, $window and $code.

# start_xvfb [SCREEN [OPTION...]]: a new virtual X server of one screen SCREEN (1024x768x24 unless
# said) with the Xvfb options OPTION, its display in DISPLAY. It never resets: a reset after its
# last client left refuses the next program's connection ("No available video device").
start_xvfb() {
  local screen=${1:-1024x768x24}
  shift $(($# > 0))
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset "$@" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local tries=200
  while [ ! -s "$work/display" ]; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "FAIL - Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
    sleep 0.05
  done
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset WAYLAND_DISPLAY
}
# stop_xvfb: ends the virtual X server, which takes every connection to it along.
# An X server that has not ended 5 s after SIGTERM (one taken while it resets after its last
# client left can be lost) is killed, so that none outlives its test.
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    local tries=100
    while [ "$tries" -gt 0 ] && [ -n "$(ps -o stat= -p "$xvfb_pid" 2>/dev/null | grep -v Z)" ]; do
      tries=$((tries - 1))
      sleep 0.05
    done
    kill -KILL "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=""
  rm -f "$work/display"
}

# The program's key waits so far, from its timing log.
waits() { grep -c ' key-wait ' "$dir.err" || true; }
waits_reach() { [ "$(waits)" -ge "$1" ]; }
logged() { grep -q -- "$1" "$dir.err"; }
# The window of the program of $program_pid: a window of a program ended just before may still
# be there until the X server has noticed, and a key or a close sent to it would be lost.
window=""
find_window() {
  window=$(xdotool search --all --pid "$program_pid" --name '^MORVANE$' 2>/dev/null | tail -n 1) &&
    [ -n "$window" ]
}
# focus_window: finds the window again and gives it the keyboard. SDL makes the window anew
# when it sets up its renderer, so the one found while the program starts may be gone by the
# time keys or a close are sent; once the program has waited for a key it has its last one.
focus_window() {
  find_window || return 1
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# window_test_setup NAME BUILD_DIR: what a test of the window program begins with: $morvane,
# $work from make_work NAME, and $closer, a tool that asks the window given to it to close. The
# test is skipped (exit 0) when the program was not built or Xvfb, xdotool or cc is missing.
window_test_setup() {
  local build
  build=$(cd "${2:?usage: $(basename "$0") BUILD_DIR}" && pwd)
  morvane=$build/morvane
  if [ ! -x "$morvane" ]; then
    echo "SKIP: $morvane was not built (MORVANE_WINDOW is off)"
    exit 0
  fi
  local tool
  for tool in Xvfb xdotool cc; do
    command -v "$tool" >/dev/null || { echo "SKIP: the window checks need $tool"; exit 0; }
  done
  make_work "$1"
  closer=$work/window_close
  cc -o "$closer" "$(dirname "${BASH_SOURCE[0]}")/window_close.c" -lX11 ||
    { echo "FAIL - cannot build window_close"; exit 1; }
}
# start_window_program SOUND: the program in a new folder $dir of $work, with sound reinforcement
# SOUND (1 plays the title tune, 4 is silent) and its timing log; true once its window is found
# and focused, else false, saying why on standard output.
start_window_program() {
  dir=$(mktemp -d "$work/run.XXXXXX")
  settings_with_sound "$1" >"$dir/ESPPARAM.DAT"
  (cd "$dir" && exec env MORVANE_TIMING_LOG=1 SDL_AUDIODRIVER=dummy "$morvane" >"$dir.out" 2>"$dir.err") &
  program_pid=$!
  # A program that could not open its window says why on standard output.
  wait_for 20 find_window || { echo "no window: $(tr '\n' ' ' <"$dir.out")"; return 1; }
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# await_end SECONDS: sets $code to the program's exit code once it ended, or "still running".
await_end() {
  local tries=$(($1 * 20))
  code=0
  while kill -0 "$program_pid" 2>/dev/null; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then code="still running"; return; fi
    sleep 0.05
  done
  wait "$program_pid" || code=$?
  program_pid=""
}
# end_program: kills the program, if it still runs.
# A program that ended by itself may be reaped already, and its kill fail: under set -e that
# would end the calling test (or a lane of it) without a word.
end_program() {
  [ -z "$program_pid" ] || { kill -KILL "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; }
  program_pid=""
}

# --- The study server on a loopback port --------------------------------------------------
# These use $server (morvane-server), $plan and $work, and set $program_pid and $port.

# start_study_server: the server of $plan, its data in $work/data, on a free loopback port, its
# output in $work/out and $work/err; true once it printed the log's key. The last start's output
# goes first, so that its lines never pass for this one's.
start_study_server() {
  rm -f "$work/out"
  "$server" --plan "$plan" --data "$work/data" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
  program_pid=$!
  wait_for 10 grep -qs '^log key: ' "$work/out" || return 1
  port=$(sed -n 's|^participants: http://127.0.0.1:\([0-9]*\)/$|\1|p' "$work/out")
}
# study_request METHOD PATH [BODY [TOKEN]]: the body of the answer of the server on $port.
study_request() {
  local body=${3:-}
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n' "$1" "$2" >&3
  [ -n "${4:-}" ] && printf 'Authorization: Bearer %s\r\n' "$4" >&3
  printf 'Content-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' "${#body}" "$body" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}

# --- The program as a person who is not root ----------------------------------------------
# Root ignores permission bits, so the checks of what a person may not write run the program as
# the unprivileged user $unprivileged: "${as_unprivileged[@]}" COMMAND... runs COMMAND as it,
# with none of root's groups.
unprivileged=65534
as_unprivileged=(setpriv --reuid=$unprivileged --regid=$unprivileged --clear-groups)
# needs_unprivileged_user: skips the test (exit 0) unless it runs as root with setpriv there.
needs_unprivileged_user() {
  if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "skipped: needs root and setpriv to run the program as another user"
    exit 0
  fi
}
