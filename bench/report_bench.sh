#!/usr/bin/env bash
# morvane-report on record files of 10^6 lines: the median wall time of the text and json
# reports beside `wc -l` on the same file in the same run, and their ratio; the peak resident
# memory of both reports on the lines in runs of 25, on as many runs of one trial each, on the
# lines with their CRs stripped and on as many bare LFs (each one a skipped line); and the size
# of the JSON report on the bare LFs, whose skipped lines are listed up to 1,000 a reason.
# Goals: at most 10 x the time of wc -l; under 32 MB on either file. With
# PEER=path/to/morvane-report (another build, e.g. of main) that report is timed too, turn about
# with this one, and their ratio shown.
# Usage: [PEER=REPORT] bench/report_bench.sh [BUILD_DIR] [RUNS] [LINES]
set -euo pipefail

build=${1:-build}
runs=${2:-7}
lines=${3:-1000000}
report=$(cd "$build" && pwd)/morvane-report
peer=${PEER:-}
limit_mb=32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Random trials in the record layout, in sittings of `sitting` trials five seconds apart, the
# sittings 200 seconds apart: a run each.
make_record() {
  awk -v lines="$lines" -v sitting="$1" 'BEGIN {
    srand(1)
    for (i = 0; i < lines; i++) {
      t = int(rand() * 5) + 1; a = int(rand() * 5) + 1
      split("1 2 3 4 5", p, " ")
      for (j = 5; j > 1; j--) { k = int(rand() * j) + 1; swap = p[j]; p[j] = p[k]; p[k] = swap }
      s = int(i / sitting) * 200 + (i % sitting) * 5
      printf "%d%d%s2%s%s%s%s1993- 7- 4%2d:%2d:%2d%5dNONAME  \r\n", t, a, (t == a ? "H" : "M"), \
        p[1] p[2] p[3] p[4] p[5], 1, 1, (int(i / sitting) % 2 ? "P" : "C"), \
        int(s / 3600) % 24, int(s / 60) % 60, s % 60, int(rand() * 9)
    }
  }'
}
make_record 25 > "$work/BIG.ESP"
make_record 1 > "$work/ONES.ESP"
# The same lines with their CRs stripped (a record that went through an editor), and as many
# bare LFs: empty lines, each one skipped.
tr -d '\r' < "$work/BIG.ESP" > "$work/LF.ESP"
head -c "$lines" /dev/zero | tr '\0' '\n' > "$work/BARE.ESP"

# What each benchmark file holds, for the tables.
file_name() {
  case "$1" in
    BIG) echo "$lines lines, runs of 25" ;;
    ONES) echo "$lines runs of one trial" ;;
    LF) echo "$lines lines ended by LF alone" ;;
    BARE) echo "$lines bare LFs (skipped)" ;;
  esac
}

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

# Peak resident memory in MB of one run, as /usr/bin/time -v gives it.
peak_mb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}

wc_ms=$(median_ms wc -l "$work/BIG.ESP")
[ "$wc_ms" -gt 0 ] || wc_ms=1
echo "record file: $lines lines in runs of 25, $(du -m "$work/BIG.ESP" | cut -f1) MB; median of $runs runs"
printf '%-14s %8s %8s\n' "command" "ms" "x wc -l"
printf '%-14s %8d %8s\n' "wc -l" "$wc_ms" "1.0"
for format in text json; do
  ms=$(median_ms "$report" --format "$format" "$work/BIG.ESP")
  printf '%-14s %8d %8.1f\n' "report $format" "$ms" \
    "$(awk -v a="$ms" -v b="$wc_ms" 'BEGIN { print a / b }')"
done

echo
echo "peak resident memory in MB (/usr/bin/time -v), limit $limit_mb MB"
printf '%-34s %12s %12s %8s\n' "record file" "report text" "report json" "limit"
for file in BIG ONES LF BARE; do
  name=$(file_name "$file")
  text_mb=$(peak_mb "$report" --format text "$work/$file.ESP")
  json_mb=$(peak_mb "$report" --format json "$work/$file.ESP")
  verdict=$(awk -v a="$text_mb" -v b="$json_mb" -v l="$limit_mb" \
    'BEGIN { print (a < l && b < l) ? "under" : "OVER" }')
  printf '%-34s %12s %12s %5d MB %s\n' "$name" "$text_mb" "$json_mb" "$limit_mb" "$verdict"
done
echo
echo "JSON report on $lines bare LFs: $("$report" --format json "$work/BARE.ESP" | wc -c) bytes"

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

if [ -n "$peer" ]; then
  echo
  echo "peak resident memory in MB of PEER"
  printf '%-28s %12s %12s\n' "record file" "report text" "report json"
  for file in BIG ONES LF BARE; do
    name=$(file_name "$file")
    printf '%-28s %12s %12s\n' "$name" "$(peak_mb "$peer" --format text "$work/$file.ESP")" \
      "$(peak_mb "$peer" --format json "$work/$file.ESP")"
  done
fi
