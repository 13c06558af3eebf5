#!/usr/bin/env bash
# The real window under a virtual X server: after the same keys it shows what morvane-script
# draws, pixel for pixel; keys, type-ahead, tones, closing and the start without a display.
# Usage: window_test.sh BUILD_DIR. Without Xvfb, xdotool or ImageMagick only the start without a
# display is checked, and the rest is skipped with a message.
set -euo pipefail

build=$(cd "${1:?usage: window_test.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
morvane=$build/morvane
script=$build/morvane-script

if [ ! -x "$morvane" ]; then
  echo "SKIP: $morvane was not built (MORVANE_WINDOW is off)"
  exit 0
fi

work=$(mktemp -d /tmp/morvane-window.XXXXXX)
xvfb_pid=""
program_pid=""

cleanup() {
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "${KEEP_WINDOW_TEST:-}" ] && echo "kept $work" && return
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

source "$(dirname "$0")/lib.sh"
die() {
  echo "FAIL - $*"
  echo "--- program's standard error (last lines):"
  tail -n 20 "$work/err" 2>/dev/null | grep -v '^morvane-timing' || true
  exit 1
}

# --- No display: the three start-up lines, exit code 1, no settings file. ---------------------
# SDL falls back to a driver that shows nothing when there is no display; that is no display.
no_display_cases=(
  "no DISPLAY|env -u DISPLAY -u WAYLAND_DISPLAY"
  "the dummy video driver|env SDL_VIDEODRIVER=dummy"
)
for case in "${no_display_cases[@]}"; do
  what=${case%%|*}
  read -r -a environment <<<"${case#*|}"
  dir=$(mktemp -d "$work/nodisplay.XXXXXX")
  code=0
  (cd "$dir" && "${environment[@]}" "$morvane" >"$dir.out" 2>/dev/null) || code=$?
  mapfile -t lines <"$dir.out"
  if [ "$code" = "1" ] && [ "${#lines[@]}" = "3" ] && [[ ${lines[0]} == "Graphics error : "?* ]] &&
     [ "${lines[1]}" = "(You probably don't have a graphics card!)" ] &&
     [ "${lines[2]}" = "Program aborted..." ]; then
    pass "$what: '${lines[0]}', two more lines, exit code 1"
  else
    fail "$what: exit code $code, output:"; cat "$dir.out"
  fi
  [ -z "$(ls -A "$dir")" ] && pass "$what: no ESPPARAM.DAT" || fail "$what: files were created"
done

for tool in Xvfb xdotool import convert compare od mawk cc; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: the window checks need $tool (the test set-up installs xvfb, xdotool, imagemagick)"
    [ "$failures" = "0" ] || exit 1
    exit 0
  fi
done

# --- The virtual X server: a free display of its own, key auto-repeat on. ------------------
start_xvfb 1280x1024x24 r -ardelay 200 -arinterval 40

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
  # The first wait comes after the first-run notice, the dealing and the tune: 28 s.
  wait_for 60 waits_reach "$frame" || die "the program never waited for key $frame ($what)"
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

# Hidden and shown again: the X server keeps nothing of the window, the program draws it anew.
sleep 0.3
before=$(presents)
xdotool windowunmap --sync "$window"; xdotool windowmap --sync "$window"
exposed() { [ "$(presents)" -gt "$before" ]; }
if wait_for 5 exposed; then
  sleep 0.3
  differ=$(screen_differs "$work/shot-exposed.png" 16 0 0 960 720)
  [ "$differ" = "0" ] && pass "drawn again when exposed" || fail "after exposure: $differ pixels differ"
else
  fail "no redraw when the window was exposed"
fi
xdotool windowfocus --sync "$window"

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
# é is the PC's character 130; it comes as text with no key of the layout behind it (xdotool
# lends it a spare one). Backspace was seen on the name entry.
xdotool key --delay 5 ctrl+a Escape Tab eacute Return F1 F10 Home End Prior Next Insert \
  Delete Up Down Left Right x y z
sleep 0.5
expected_kept="1 0|27 0|9 0|130 0|13 0|0 59|0 68|0 71|0 79|0 73|0 81|0 82|0 83|0 72|0 80"
expected_dropped="0 75|0 77|120 0|121 0|122 0"
after_y=$(mawk '/ key 121 0/ {seen = 1; next} seen' "$work/err")
kept=$(echo "$after_y" | mawk '$3 == "key" {printf "%s%s %s", sep, $4, $5; sep = "|"}')
dropped=$(echo "$after_y" | mawk '$3 == "key-dropped" {printf "%s%s %s", sep, $4, $5; sep = "|"}')
[ "$kept" = "$expected_kept" ] && pass "control, special and accented keys give their PC codes" ||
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

# --- The speaker's recording against what the program asked for. ---------------------------
od -An -v -td2 -w2 "$work/speaker.raw" | mawk -v rate=48000 -f "$here/window_tones.awk" >"$work/sounds"
# The program's own tones from the host's log: each pitch from its ToneOn to the next change.
# A ToneOff followed at once (within 2 ms) by a ToneOn is no silence: the notes run on.
mawk '$3 == "tone-request" {t = $2 / 1000; hz = $4
        if (hz > 0 && pending_off) { if (t - off_at > 2 || hz != held) end_held(off_at) ; pending_off = 0 }
        if (hz > 0 && hz != held) { end_held(t); held = hz; since = t }
        if (hz == 0 && held && !pending_off) { pending_off = 1; off_at = t } }
      function end_held(at) { if (held) printf "held %d %.1f\n", held, at - since; held = 0 }
      END { if (pending_off) end_held(off_at) }' "$work/err" >"$work/held"
grep '^tone ' "$work/sounds" | mawk '{print $4, $3, $5}' >"$work/recorded"
# The recording must give each held pitch within 1% and its length within 5 ms (a crossing of
# the wave and the fade). The last tone may be cut by the close, so it is left out.
mismatches=$(paste -d ' ' "$work/held" "$work/recorded" | mawk '
  NF == 6 {n++; rows[n] = $0}
  END {for (i = 1; i < n; i++) {split(rows[i], f, " ")
         if (f[4] < f[2] * 0.99 || f[4] > f[2] * 1.01 || f[5] < f[3] - 5 || f[5] > f[3] + 5) print rows[i]}}')
held_count=$(wc -l <"$work/held"); recorded_count=$(wc -l <"$work/recorded")
if [ -z "$mismatches" ] && [ "$held_count" = "$recorded_count" ] && [ "$held_count" -ge 15 ]; then
  pass "all $held_count tones recorded at their pitch and for as long as held"
else
  fail "recorded tones differ from the program's ($held_count held, $recorded_count recorded):"
  echo "$mismatches"; paste -d ' ' "$work/held" "$work/recorded"
fi
# Against the figures themselves. Should the machine have been too busy for the program to keep
# its own time (a Delay more than 15 ms late), that one is reported, not failed.
check_nominal() {  # line of held+recorded, what, hz, ms
  local row=$1 what=$2 hz=$3 ms=$4
  read -r _ held_hz held_ms rec_hz rec_ms began <<<"$row"
  if mawk -v p="$rec_hz" -v want="$hz" -v l="$rec_ms" -v ms="$ms" \
       'BEGIN {exit !(p >= want * 0.99 && p <= want * 1.01 && l >= ms - 15 && l <= ms + 15)}'; then
    pass "$what: $rec_hz Hz for $rec_ms ms"
  elif ! mawk -v l="$held_ms" -v ms="$ms" 'BEGIN {exit !(l >= ms - 15 && l <= ms + 15)}'; then
    echo "note - $what: the program itself held it $held_ms ms (machine busy); not judged"
  else
    fail "$what: $rec_hz Hz for $rec_ms ms, not $hz Hz for $ms ms"
  fi
}
paste -d ' ' "$work/held" "$work/recorded" >"$work/paired"
check_nominal "$(mawk 'NR == 1' "$work/paired")" "the tune's first note" 392 540
[ "$(mawk 'NR == 2 {print $6}' "$work/paired")" = "glide" ] &&
  pass "the second note follows the first without a gap" || fail "the second note began after silence"
beeps=0
while read -r row; do
  beeps=$((beeps + 1))
  check_nominal "$row" "notice beep $beeps" 440 500
done < <(mawk '$2 == 440 && $6 == "onset"' "$work/paired" | head -n 4)
[ "$beeps" -ge 4 ] || fail "only $beeps notice beeps recorded"
# No clicks: the first and the last half millisecond of every sound, the one cut short by the
# close included, stay well under its full loudness.
harsh=$(mawk '$1 == "sound" && ($4 > $6 * 0.6 || $5 > $6 * 0.6)' "$work/sounds")
[ -z "$harsh" ] && pass "every sound fades in and out ($(grep -c '^sound ' "$work/sounds") sounds)" ||
  fail "sounds that start or stop hard: $harsh"

finish
echo "all window checks passed"
