#!/usr/bin/env bash
# Figures for the real window under a virtual X server: CPU while the menu waits for a key,
# Delay overshoot, key-to-frame time, ToneOn-to-first-sample time and peak memory.
# Usage: bench/window_bench.sh [BUILD_DIR] (default build). Reads the window host's timing log
# (MORVANE_TIMING_LOG); the tone figure uses SDL's disk driver, paced like a sound card.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for tool in Xvfb xdotool g++ pkg-config mawk; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is not installed"; exit 1; }
done

work=$(mktemp -d /tmp/morvane-bench.XXXXXX)
xvfb_pid=""
program_pid=""
cleanup() {
  set +e
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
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

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
display_ready() { [ -s "$work/display" ]; }
wait_for 10 display_ready
export DISPLAY=":$(head -n 1 "$work/display")"

# --- The probe: 200 delays and 40 tone starts. ----------------------------------------------
g++ -std=c++20 -O2 -I "$root/src" -o "$work/probe" "$root/bench/window_probe.cpp" \
  "$root"/src/platform/sdl/*.cpp "$build/libmorvane_core.a" $(pkg-config --cflags --libs sdl2) -lpng
(cd "$work" && MORVANE_TIMING_LOG=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/probe.raw" \
   ./probe 2>"$work/probe.log")
echo "Delay overshoot, ms:        $(mawk '$3 == "sleep-overshoot" && ++n > 1 && n <= 201 {print $4}' "$work/probe.log" | summary 1000)"
echo "ToneOn to first sample, ms: $(mawk '$3 == "tone-start" {print $4}' "$work/probe.log" | summary 1000)"

# --- The program at its menu: idle CPU, key-to-frame time, memory. --------------------------
# Settings with sound reinforcement NONE (C, S, 4, Q), so the title plays no tune.
mkdir "$work/run"
(cd "$work/run" && "$build/morvane-script" --keys ' cs4qq' >/dev/null 2>&1) || true
(cd "$work/run" && exec env MORVANE_TIMING_LOG=1 "$build/morvane" >/dev/null 2>"$work/run.log") &
program_pid=$!
waits() { grep -c ' key-wait ' "$work/run.log" || true; }
waits_reach() { [ "$(waits)" -ge "$1" ]; }
wait_for 30 waits_reach 1
window=$(xdotool search --name '^MORVANE$' | head -n 1)
xdotool windowfocus --sync "$window"
xdotool key space
wait_for 5 waits_reach 2
sleep 1

ticks=$(getconf CLK_TCK)
cpu_ticks() { mawk '{print $14 + $15}' "/proc/$program_pid/stat"; }
start_ticks=$(cpu_ticks); start_ns=$(date +%s%N)
sleep 10
used=$(( $(cpu_ticks) - start_ticks )); span_ns=$(( $(date +%s%N) - start_ns ))
mawk -v t="$used" -v hz="$ticks" -v ns="$span_ns" \
  'BEGIN {printf "CPU while the menu waits:   %.2f%% of one core over %.1f s\n", 100 * t / hz / (ns / 1e9), ns / 1e9}'

# I opens the information page, any key brings the menu back: each key draws a new screen.
: >"$work/sent"
for round in $(seq 1 20); do
  for key in i space; do
    expected=$(( $(waits) + 1 ))
    echo "$EPOCHREALTIME" >>"$work/sent"
    xdotool key "$key"
    wait_for 5 waits_reach "$expected"
    sleep 0.05
  done
done
# For each key the host took in: the first present after it.
mawk '$3 == "key" {key = $2} $3 == "present" && key {print $2 - key; key = 0}' "$work/run.log" |
  tail -n 40 >"$work/key_to_frame"
echo "Key event to frame, ms:     $(summary 1000 <"$work/key_to_frame")"
mawk 'NR == FNR {sent[++n] = $1 * 1e6; next}
      $3 == "present" && i < n && $2 > sent[i + 1] {i++; print $2 - sent[i]}' \
  "$work/sent" "$work/run.log" >"$work/sent_to_frame"
echo "xdotool call to frame, ms:  $(summary 1000 <"$work/sent_to_frame")"
echo "Peak resident memory:       $(mawk '/VmHWM/ {print $2, $3}' "/proc/$program_pid/status")"
