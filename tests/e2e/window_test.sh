#!/usr/bin/env bash
# The real window under a virtual X server: after the same keys it shows what morvane-script
# draws, pixel for pixel; keys, type-ahead, tones, closing and the start without a display.
# Usage: window_test.sh BUILD_DIR. Skips (exit 0) when Xvfb, xdotool or ImageMagick is missing.
set -euo pipefail

build=$(cd "${1:?usage: window_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
morvane=$build/morvane
script=$build/morvane-script

for tool in Xvfb xdotool import convert compare od mawk cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (the test set-up installs xvfb, xdotool, imagemagick)"
    exit 0
  fi
done
if [ ! -x "$morvane" ]; then
  echo "SKIP: $morvane was not built (MORVANE_WINDOW is off)"
  exit 0
fi

work=$(mktemp -d /tmp/morvane-window.XXXXXX)
xvfb_pid=""
program_pid=""
failures=0

cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
die() {
  echo "FAIL - $*"
  echo "--- program's standard error (last lines):"
  tail -n 20 "$work/err" 2>/dev/null | grep -v '^morvane-timing' || true
  exit 1
}

# Polls `condition` (a command) every 50 ms for up to `seconds`; fails when the program died.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 20))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    if [ -n "$program_pid" ] && ! kill -0 "$program_pid" 2>/dev/null; then return 1; fi
    sleep 0.05
  done
}

# --- The virtual X server: a free display of its own, key auto-repeat on. ------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset r -ardelay 200 -arinterval 40 \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_ready() { [ -s "$work/display" ]; }
wait_for 10 display_ready || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY

cc -o "$work/window_close" "$here/window_close.c" -lX11 || die "cannot build window_close"

# --- The scripted twin: the frames and the settings file the same keys give. --------------
mkdir "$work/scripted" "$work/frames"
(cd "$work/scripted" && "$script" --frames "$work/frames" \
   --keys ' cfaB({bs}{enter}c1{up}t2q' >/dev/null 2>&1) || true
[ -f "$work/frames/0016.png" ] || die "morvane-script gave no frame 16"

# --- The real window, first run in an empty folder, the speaker recorded to a file. --------
mkdir "$work/run"
(cd "$work/run" && exec env MORVANE_TIMING_LOG=1 SDL_AUDIODRIVER=disk \
   SDL_DISKAUDIOFILE="$work/speaker.raw" "$morvane" >"$work/out" 2>"$work/err") &
program_pid=$!

count() { grep -c -- "$1" "$work/err" || true; }
waits() { count ' key-wait '; }
waits_reach() { [ "$(waits)" -ge "$1" ]; }
presents() { count ' present '; }

window=""
find_window() { window=$(xdotool search --name '^MORVANE$' 2>/dev/null | head -n 1) && [ -n "$window" ]; }
wait_for 15 find_window || die "no window titled MORVANE"
pass "one window titled MORVANE"

geometry() { xwininfo -id "$window" | mawk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}'; }
[ "$(geometry)" = "960x720" ] && pass "opens at 960 x 720 on a 1280 x 1024 desktop" ||
  fail "opens at $(geometry), not 960x720"

# Takes the window into `shot`, picks the 4:3 picture at (x, y) of size w x h, and samples each
# of the 320 x 200 pixels at its centre; prints how many pixels differ from frame `frame`.
screen_differs() {
  local shot=$1 frame=$2 x=$3 y=$4 w=$5 h=$6
  import -window "$window" "$shot" 2>/dev/null || { echo "no screenshot"; return; }
  convert "$shot" -crop "${w}x${h}+${x}+${y}" +repage -sample '320x200!' "$shot.320.png"
  compare -metric AE "$shot.320.png" "$(printf '%s/%04d.png' "$work/frames" "$frame")" null: 2>&1 || true
}

# Checks the window against frame `number` once the program has begun its wait for that key.
# The X server may lag a moment behind the program's present, so a mismatch is looked at
# again for up to a second before it counts.
expect_frame() {
  local frame=$1 what=$2 differ=""
  wait_for 30 waits_reach "$frame" || die "the program never waited for key $frame ($what)"
  for _ in 1 2 3 4 5; do
    sleep 0.2
    differ=$(screen_differs "$work/shot.png" "$frame" 0 0 960 720)
    [ "$differ" = "0" ] && break
  done
  [ "$differ" = "0" ] && pass "frame $frame matches: $what" || fail "frame $frame ($what): $differ pixels differ"
}

xdotool windowfocus --sync "$window"
expect_frame 1 "title with all five cards, after the tune"
xdotool key space;      expect_frame 2 "main menu"
xdotool type c;         expect_frame 3 "change defaults"
xdotool type f;         expect_frame 4 "file name question with cursor"
xdotool type a;         expect_frame 5 "typed a"
xdotool type B;         expect_frame 6 "typed B (shifted)"
xdotool type '(';       expect_frame 7 "typed ( (shifted)"
xdotool key BackSpace;  expect_frame 8 "Backspace"
xdotool key Return;     expect_frame 9 "Enter: the new file name"
xdotool type c;         expect_frame 10 "colour question"
xdotool type 1;         expect_frame 11 "red background"
# Up is two codes, each refused with a two-second notice; t and 2 are typed during the first
# notice and must wait their turn, in order.
xdotool key Up; xdotool type t2
expect_frame 15 "keys typed during notices read later, in order"
xdotool type q;         expect_frame 16 "saved; menu on red"

if cmp -s "$work/run/ESPPARAM.DAT" "$work/scripted/ESPPARAM.DAT"; then
  pass "ESPPARAM.DAT as morvane-script writes it"
else
  fail "ESPPARAM.DAT differs from morvane-script's"
fi

# Nothing changes while the menu waits: no frame is presented.
before=$(presents); sleep 1
[ "$(presents)" = "$before" ] && pass "no frames while nothing changes" ||
  fail "$(( $(presents) - before )) frames presented while waiting idle"

# --- Other window shapes: the picture letterboxed in black, answered while waiting. --------
# `left top width height` of the 4:3 picture, worked out by hand for each window size.
letterbox_cases=(
  "1000 600   100 0 800 600"
  "720 900    0 180 720 540"
  "643 482    0 0 642 482"
)
for case in "${letterbox_cases[@]}"; do
  read -r ww wh px py pw ph <<<"$case"
  before=$(presents)
  xdotool windowsize "$window" "$ww" "$wh"
  redrawn() { [ "$(presents)" -gt "$before" ]; }
  if ! wait_for 5 redrawn; then fail "no redraw after resizing to ${ww}x${wh}"; continue; fi
  sleep 0.3
  shot="$work/shot-${ww}x${wh}.png"
  differ=$(screen_differs "$shot" 16 "$px" "$py" "$pw" "$ph")
  [ "$differ" = "0" ] && pass "${ww}x${wh}: picture at ${pw}x${ph}+${px}+${py} matches" ||
    fail "${ww}x${wh}: $differ pixels differ"
  if [ "$px" -gt 0 ] || [ "$py" -gt 0 ]; then
    bar=$(convert "$shot" -crop "1x1+$((px / 2))+$((py / 2))" \
          -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info: 2>&1 || true)
    [ "$bar" = "0,0,0" ] && pass "${ww}x${wh}: bars are black" || fail "${ww}x${wh}: bar is $bar"
  fi
done
xdotool windowsize "$window" 960 720

# --- Full screen keys are the window's own. --------------------------------------------------
keys_before=$(count ' key ')
xdotool key F11; xdotool key F11; xdotool key alt+Return; xdotool key alt+Return
toggled() { [ "$(count ' full-screen ')" -ge 4 ]; }
wait_for 3 toggled && pass "F11 and Alt+Enter switch full screen" || fail "full screen not switched"
[ "$(count ' key ')" = "$keys_before" ] && pass "F11 and Alt+Enter reach the program as no key" ||
  fail "full-screen keys reached the program"

# --- One press is one answer: auto-repeat gives no keys. ----------------------------------------
waits_now=$(waits)
repeats_before=$(count ' key-repeat ')
xdotool keydown x; sleep 1; xdotool keyup x
wait_for 5 waits_reach $((waits_now + 1)) || die "x at the menu was not answered"
sleep 0.3
[ "$(count ' key 120 0')" = "1" ] && [ "$(count ' key-repeat ')" -gt "$repeats_before" ] &&
  pass "a held key is one key" || fail "a held key gave $(count ' key 120 0') keys"

# --- Key codes and the 15-key buffer: typed during a notice, read later. -----------------------
xdotool type y
got_y() { [ "$(count ' key 121 0')" -ge 1 ]; }
wait_for 3 got_y || die "y not seen"
sleep 0.2
xdotool key --delay 5 ctrl+a Escape Tab BackSpace Return F1 F10 Home End Prior Next Insert \
  Delete Up Down Left Right x y z
sleep 0.5
expected_kept="1 0|27 0|9 0|8 0|13 0|0 59|0 68|0 71|0 79|0 73|0 81|0 82|0 83|0 72|0 80"
expected_dropped="0 75|0 77|120 0|121 0|122 0"
after_y=$(mawk '/ key 121 0/ {seen = 1; next} seen' "$work/err")
kept=$(echo "$after_y" | mawk '$3 == "key" {printf "%s%s %s", sep, $4, $5; sep = "|"}')
dropped=$(echo "$after_y" | mawk '$3 == "key-dropped" {printf "%s%s %s", sep, $4, $5; sep = "|"}')
[ "$kept" = "$expected_kept" ] && pass "control and special keys give their PC codes" ||
  fail "keys queued: $kept; expected $expected_kept"
[ "$dropped" = "$expected_dropped" ] && pass "15 keys wait in the buffer, the rest are dropped" ||
  fail "keys dropped: $dropped; expected $expected_dropped"

# --- Closing the window ends the program at once, exit code 0, even inside a notice. ---------
"$work/window_close" "$window"
closed_at=$(date +%s%N)
ended() { ! kill -0 "$program_pid" 2>/dev/null; }
if wait_for 3 ended; then
  code=0; wait "$program_pid" || code=$?
  program_pid=""
  took=$(( ($(date +%s%N) - closed_at) / 1000000 ))
  [ "$code" = "0" ] && pass "closing the window ends with exit code 0 (${took} ms)" ||
    fail "closing the window gave exit code $code"
else
  fail "the program kept running after its window was closed"
fi

# --- The speaker's recording: the tune's first note and the notice beeps. -------------------
od -An -v -td2 -w2 "$work/speaker.raw" | mawk -v rate=48000 -f "$here/window_tones.awk" >"$work/tones"
# tone <start s> <length ms> <pitch hz> <began> <onset peak> <peak> <release peak>
first=$(mawk 'NR == 1' "$work/tones")
read -r _ _ length pitch began onset peak _ <<<"$first"
within() { mawk -v v="$1" -v want="$2" -v tol="$3" 'BEGIN {exit !(v >= want - tol && v <= want + tol)}'; }
if within "$pitch" 392 3.92 && within "$length" 540 15; then
  pass "the tune's first note: $pitch Hz for $length ms"
else
  fail "the tune's first note is $pitch Hz for $length ms, not 392 Hz for 540 ms"
fi
second=$(mawk 'NR == 2 {print $5}' "$work/tones")
[ "$second" = "glide" ] && pass "the second note follows the first without a gap" ||
  fail "the second note began after silence"
beeps=$(mawk '$4 >= 435.6 && $4 <= 444.4 && $5 == "onset" && $3 >= 485 && $3 <= 515' "$work/tones" | wc -l)
[ "$beeps" -ge 4 ] && pass "$beeps notice beeps of 440 Hz for 500 ms" ||
  { fail "notice beeps: $beeps of 440 Hz, 500 ms"; cat "$work/tones"; }
# No clicks: the first and the last half millisecond of every sound stay well under full loudness.
harsh=$(mawk '$5 == "onset" && ($6 > $7 * 0.6 || $8 > $7 * 0.6)' "$work/tones" | wc -l)
[ "$harsh" = "0" ] && pass "every tone fades in and out" || fail "$harsh tones start or stop hard"

# --- No display: the three start-up lines, exit code 1, no settings file. ---------------------
mkdir "$work/nodisplay"
code=0
(cd "$work/nodisplay" && env -u DISPLAY -u WAYLAND_DISPLAY "$morvane" >"$work/nodisplay.out" 2>/dev/null) || code=$?
mapfile -t lines <"$work/nodisplay.out"
if [ "$code" = "1" ] && [ "${#lines[@]}" = "3" ] && [[ ${lines[0]} == "Graphics error : "?* ]] &&
   [ "${lines[1]}" = "(You probably don't have a graphics card!)" ] &&
   [ "${lines[2]}" = "Program aborted..." ]; then
  pass "no display: '${lines[0]}', two more lines, exit code 1"
else
  fail "no display: exit code $code, output:"; cat "$work/nodisplay.out"
fi
[ ! -e "$work/nodisplay/ESPPARAM.DAT" ] && pass "no display: no ESPPARAM.DAT" ||
  fail "no display: ESPPARAM.DAT was created"

[ "$failures" = "0" ] || { echo "$failures check(s) failed"; exit 1; }
echo "all window checks passed"
