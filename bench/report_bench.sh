#!/usr/bin/env bash
# morvane-report on a record file of 10^6 lines: the median wall time of the text and json
# reports beside `wc -l` on the same file in the same run, their ratio, and the peak memory.
# Goal: at most 10 x the time of wc -l, under 64 MB. With PEER=path/to/morvane-report (another
# build, e.g. of main) that report is timed too, turn about with this one, and their ratio shown.
# Usage: [PEER=REPORT] bench/report_bench.sh [BUILD_DIR] [RUNS] [LINES]
set -euo pipefail

build=${1:-build}
runs=${2:-7}
lines=${3:-1000000}
report=$(cd "$build" && pwd)/morvane-report
peer=${PEER:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Random trials in the record layout, runs of 25 five seconds apart.
awk -v lines="$lines" 'BEGIN {
  srand(1)
  for (i = 0; i < lines; i++) {
    t = int(rand() * 5) + 1; a = int(rand() * 5) + 1
    split("1 2 3 4 5", p, " ")
    for (j = 5; j > 1; j--) { k = int(rand() * j) + 1; swap = p[j]; p[j] = p[k]; p[k] = swap }
    s = int(i / 25) * 200 + (i % 25) * 5
    printf "%d%d%s2%s%s%s%s1993- 7- 4%2d:%2d:%2d%5dNONAME  \r\n", t, a, (t == a ? "H" : "M"), \
      p[1] p[2] p[3] p[4] p[5], 1, 1, (int(i / 25) % 2 ? "P" : "C"), \
      int(s / 3600) % 24, int(s / 60) % 60, s % 60, int(rand() * 9)
  }
}' > "$work/BIG.ESP"

# Wall time in milliseconds of one run of the command.
run_ms() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

# Processor time (user and system) in milliseconds of one run of the command: less moved by the
# load of a shared machine than the wall time.
cpu_ms() {
  local TIMEFORMAT='%3U %3S' spent
  spent=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
  awk -v t="$spent" 'BEGIN { split(t, p, " "); printf "%d\n", (p[1] + p[2]) * 1000 }'
}

# The median of the numbers on standard input.
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }

# Median wall time in milliseconds of `runs` runs of the command.
median_ms() {
  for _ in $(seq "$runs"); do run_ms "$@"; done | median
}

# Peak resident memory in MB of one run.
peak_mb() {
  /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
}

wc_ms=$(median_ms wc -l "$work/BIG.ESP")
[ "$wc_ms" -gt 0 ] || wc_ms=1
echo "record file: $lines lines, $(du -m "$work/BIG.ESP" | cut -f1) MB; median of $runs runs"
printf '%-14s %8s %8s %10s\n' "command" "ms" "x wc -l" "peak MB"
printf '%-14s %8d %8s %10s\n' "wc -l" "$wc_ms" "1.0" "$(peak_mb wc -l "$work/BIG.ESP")"
for format in text json; do
  ms=$(median_ms "$report" --format "$format" "$work/BIG.ESP")
  printf '%-14s %8d %8.1f %10s\n' "report $format" "$ms" "$(awk -v a="$ms" -v b="$wc_ms" 'BEGIN { print a / b }')" \
    "$(peak_mb "$report" --format "$format" "$work/BIG.ESP")"
done

if [ -n "$peer" ]; then
  # Turn about, so that a change in the machine's load falls on both alike.
  echo
  echo "this build against PEER=$peer, median of $runs runs each, taken in turn"
  printf '%-14s %8s %8s %9s %8s %8s %9s\n' "command" "this ms" "peer ms" "peer/this" \
    "this cpu" "peer cpu" "peer/this"
  for format in text json; do
    for name in this peer; do : > "$work/$name.ms"; : > "$work/$name.cpu"; done
    for _ in $(seq "$runs"); do
      run_ms "$report" --format "$format" "$work/BIG.ESP" >> "$work/this.ms"
      run_ms "$peer" --format "$format" "$work/BIG.ESP" >> "$work/peer.ms"
      cpu_ms "$report" --format "$format" "$work/BIG.ESP" >> "$work/this.cpu"
      cpu_ms "$peer" --format "$format" "$work/BIG.ESP" >> "$work/peer.cpu"
    done
    this_ms=$(median < "$work/this.ms"); peer_ms=$(median < "$work/peer.ms")
    this_cpu=$(median < "$work/this.cpu"); peer_cpu=$(median < "$work/peer.cpu")
    printf '%-14s %8d %8d %9.3f %8d %8d %9.3f\n' "report $format" "$this_ms" "$peer_ms" \
      "$(awk -v a="$peer_ms" -v b="$this_ms" 'BEGIN { print a / (b > 0 ? b : 1) }')" \
      "$this_cpu" "$peer_cpu" \
      "$(awk -v a="$peer_cpu" -v b="$this_cpu" 'BEGIN { print a / (b > 0 ? b : 1) }')"
  done
fi
