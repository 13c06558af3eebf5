#!/usr/bin/env bash
# Figures for the real window under a virtual X server (Mesa's software GL): CPU while the menu
# waits for a key, with and without a sound device, beside DOSBox at its prompt under the same
# X server and sound driver; Delay overshoot; ToneOn-to-first-sample time; key-to-frame time at
# 1920 x 1440 and 1280 x 960; peak memory.
# Usage: bench/window_bench.sh [BUILD_DIR] (default build). Reads the window host's timing log
# (MORVANE_TIMING_LOG). Needs xvfb, xdotool, g++, pkg-config, mawk and dosbox; installs nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
idle_seconds=${IDLE_SECONDS:-20}
rounds=${ROUNDS:-40}
for tool in Xvfb xdotool g++ pkg-config mawk; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is not installed"; exit 1; }
done

work=$(mktemp -d /tmp/morvane-bench.XXXXXX)
xvfb_pid=""
pids=()
cleanup() {
  set +e
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "${KEEP_BENCH:-}" ] && echo "kept $work" && return
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

wait_for() {  # seconds, condition...
  local tries=$(($1 * 20))
  shift
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || { echo "window_bench: timed out waiting for: $*"; exit 1; }
    sleep 0.05
  done
}

# Median, 99th percentile and largest of numbers, one a line; `scale` divides them.
summary() {
  sort -n | mawk -v scale="$1" '{v[NR] = $1 / scale}
    END {if (NR == 0) {print "no samples"; exit}
         p99 = int(NR * 0.99 + 0.999); if (p99 > NR) p99 = NR
         printf "median %.2f, p99 %.2f, max %.2f (%d samples)\n", v[int((NR + 1) / 2)], v[p99], v[NR], NR}'
}

# Room for a 1920 x 1440 window: the program opens at the largest multiple of 320 x 240 that fits.
Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_ready() { [ -s "$work/display" ]; }
wait_for 10 display_ready
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY

# --- The probe: 200 delays, 40 tone starts while the speaker runs, 40 from rest. --------------
g++ -std=c++20 -O2 -I "$root/src" -o "$work/probe" "$root/bench/window_probe.cpp" \
  "$build/libmorvane_sdl_host.a" "$build/libmorvane_core.a" $(pkg-config --cflags --libs sdl2 libsodium)
(cd "$work" && MORVANE_TIMING_LOG=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/probe.raw" \
   ./probe 2>"$work/probe.log")
echo "Delay overshoot, ms:                 $(mawk '$3 == "sleep-overshoot" && ++n > 1 && n <= 201 {print $4}' "$work/probe.log" | summary 1000)"
tone_starts() {  # 1: from a resting speaker, 0: while it runs
  mawk -v want="$1" '$3 == "speaker-rest" {woke = $4 == 0} $3 == "tone-start" {if (woke == want) print $4; woke = 0}' \
    "$work/probe.log"
}
echo "ToneOn to first sample, running, ms: $(tone_starts 0 | summary 1000)"
echo "ToneOn to first sample, resting, ms: $(tone_starts 1 | summary 1000)"

# --- At rest, side by side: the menu with and without a sound device, DOSBox at its prompt. --
# Settings with sound reinforcement NONE (C, S, 4, Q), so the title plays no tune.
start_morvane() {  # name, SDL audio driver ("none" names no driver there is: no sound device)
  mkdir "$work/$1"
  (cd "$work/$1" && "$build/morvane-script" --keys ' cs4qq' >/dev/null 2>&1) || true
  (cd "$work/$1" && exec env MORVANE_TIMING_LOG=1 SDL_AUDIODRIVER="$2" "$build/morvane" \
     >/dev/null 2>"$work/$1.log") &
  pids+=($!)
}
waits() { grep -c ' key-wait ' "$work/$1.log" || true; }
waits_reach() { [ "$(waits "$1")" -ge "$2" ]; }
window_of() { xdotool search --all --pid "$1" --name "$2" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_of "$1" "$2")" ]; }

start_morvane sound dummy
sound_pid=${pids[-1]}
start_morvane silent none
silent_pid=${pids[-1]}
for name in sound silent; do
  wait_for 30 waits_reach "$name" 1
done
for pid in "$sound_pid" "$silent_pid"; do
  wait_for 10 has_window "$pid" '^MORVANE$'
  xdotool windowfocus --sync "$(window_of "$pid" '^MORVANE$')"
  xdotool key space
done
wait_for 5 waits_reach sound 2
wait_for 5 waits_reach silent 2

dosbox_pid=""
if command -v dosbox >/dev/null; then
  mkdir "$work/dosbox-home"
  (cd "$work/dosbox-home" && exec env HOME="$work/dosbox-home" SDL_AUDIODRIVER=dummy dosbox \
     >"$work/dosbox.log" 2>&1) &
  dosbox_pid=$!
  pids+=("$dosbox_pid")
  dosbox_up() { xdotool search --name '^DOSBox' >/dev/null 2>&1; }
  wait_for 30 dosbox_up
else
  echo "DOSBox:                              not installed (Debian package dosbox), not measured"
fi
sleep 3  # everyone settled: the menu drawn, DOSBox at Z:\>

# Nanoseconds on a CPU of every thread of a process (the kernel's scheduler figures).
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | mawk '{s += $1} END {printf "%.0f", s}'; }
measured=("$sound_pid" "$silent_pid" $dosbox_pid)
declare -A before
for pid in "${measured[@]}"; do before[$pid]=$(cpu_ns "$pid"); done
start_ns=$(date +%s%N)
sleep "$idle_seconds"
span_ns=$(( $(date +%s%N) - start_ns ))
declare -A percent
for pid in "${measured[@]}"; do
  percent[$pid]=$(mawk -v a="${before[$pid]}" -v b="$(cpu_ns "$pid")" -v ns="$span_ns" \
    'BEGIN {printf "%.3f", 100 * (b - a) / ns}')
done
span=$(mawk -v ns="$span_ns" 'BEGIN {printf "%.1f", ns / 1e9}')
echo "Idle CPU, menu, sound device open:   ${percent[$sound_pid]}% of one core over $span s (SDL dummy driver)"
echo "Idle CPU, menu, no sound device:     ${percent[$silent_pid]}% of one core"
if [ -n "$dosbox_pid" ]; then
  echo "Idle CPU, DOSBox at its prompt:      ${percent[$dosbox_pid]}% of one core (SDL dummy driver)"
  mawk -v d="${percent[$dosbox_pid]}" -v m="${percent[$sound_pid]}" 'BEGIN {
    if (m >= 0.001) printf "DOSBox / morvane, with sound:        %.0f times the CPU\n", d / m
    else printf "DOSBox / morvane, with sound:        over %.0f times the CPU (morvane under 0.001%%)\n", d / 0.001}'
  kill "$dosbox_pid"; wait "$dosbox_pid" 2>/dev/null || true
fi
kill "$silent_pid"; wait "$silent_pid" 2>/dev/null || true
pids=("$sound_pid")

# --- Key to frame at two window sizes. ---------------------------------------------------------
window=$(window_of "$sound_pid" '^MORVANE$')
xdotool windowfocus --sync "$window"
presents() { grep -c ' present ' "$work/sound.log" || true; }
# I opens the information page, any key brings the menu back: each key draws a new screen.
key_to_frame() {  # label
  local size mark
  size=$(xwininfo -id "$window" | mawk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w " x " h}')
  mark=$(wc -l <"$work/sound.log")
  : >"$work/sent"
  for _ in $(seq 1 "$rounds"); do
    for key in i space; do
      expected=$(( $(waits sound) + 1 ))
      echo "$EPOCHREALTIME" >>"$work/sent"
      xdotool key "$key"
      wait_for 5 waits_reach sound "$expected"
      sleep 0.05
    done
  done
  tail -n +"$((mark + 1))" "$work/sound.log" >"$work/part.log"
  # For each key the host took in: the first present after it.
  mawk '$3 == "key" {key = $2} $3 == "present" && key {print $2 - key; key = 0}' "$work/part.log" \
    >"$work/key_to_frame"
  echo "Key event to frame, $size, ms: $(summary 1000 <"$work/key_to_frame")"
  mawk 'NR == FNR {sent[++n] = $1 * 1e6; next}
        $3 == "present" && i < n && $2 > sent[i + 1] {i++; print $2 - sent[i]}' \
    "$work/sent" "$work/part.log" >"$work/sent_to_frame"
  echo "xdotool call to frame, $size, ms: $(summary 1000 <"$work/sent_to_frame")"
  echo "Present alone, $size, ms:      $(mawk '$3 == "present" {print $4}' "$work/part.log" | summary 1000)"
}
key_to_frame
before_resize=$(presents)
xdotool windowsize --sync "$window" 1280 960
redrawn() { [ "$(presents)" -gt "$before_resize" ]; }
wait_for 5 redrawn
sleep 0.5
key_to_frame
echo "Peak resident memory:                $(mawk '/VmHWM/ {print $2, $3}' "/proc/$sound_pid/status")"
