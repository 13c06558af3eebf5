#!/usr/bin/env bash
# morvane-report on a record file of 10^6 lines: the median wall time of the text and json
# reports beside `wc -l` on the same file in the same run, their ratio, and the peak memory.
# Goal: at most 10 x the time of wc -l, under 64 MB.
# Usage: bench/report_bench.sh [BUILD_DIR] [RUNS] [LINES]
set -euo pipefail

build=${1:-build}
runs=${2:-7}
lines=${3:-1000000}
report=$(cd "$build" && pwd)/morvane-report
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

# Median wall time in milliseconds of `runs` runs of the command.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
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
