#!/usr/bin/env bash
# Wall time and peak memory of menu choice A in morvane-script on a record file of 65535
# trials: the run with the analyses less the run that quits at once.
# Usage: bench/analysis_bench.sh [BUILD_DIR] [RUNS]   (a Release build gives the real figures)
set -euo pipefail

build=${1:-build}
runs=${2:-21}
script=$(cd "$build" && pwd)/morvane-script
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Random trials in the record layout: place, answer, outcome, colour, the five place symbols,
# modes, type, date, time, elapsed seconds, stem.
make_file() {
  awk -v lines="$1" 'BEGIN {
    srand(1)
    for (i = 0; i < lines; i++) {
      t = int(rand() * 5) + 1; a = int(rand() * 5) + 1
      split("1 2 3 4 5", p, " ")
      for (j = 5; j > 1; j--) { k = int(rand() * j) + 1; swap = p[j]; p[j] = p[k]; p[k] = swap }
      s = p[1] p[2] p[3] p[4] p[5]
      printf "%d%d%s2%s11C1993- 7- 414: 5: 9%5dNONAME  \r\n", t, a, (t == a ? "H" : "M"), s, int(rand() * 31)
    }
  }' > "$2/NONAME.ESP"
}

# Median wall time in milliseconds of `runs` runs with the given keys.
median_ms() {
  local keys=$1 times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s%N)
    (cd "$work" && "$script" --keys "$keys" > /dev/null)
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int((n + 1) / 2) { printf "%.2f", $1 / 1000 }'
}

peak_kb() {
  /usr/bin/time -f %M "$script" --keys "$1" 2>&1 > /dev/null | tail -1
}

make_file 65535 "$work"
echo "record file: 65535 lines, $(wc -c < "$work/NONAME.ESP") bytes; median of $runs runs"
quit=$(median_ms "xQ")
summary=$(median_ms "xAQQ")
both=$(median_ms "xAMQQQ")
echo "start and quit:                               $quit ms"
echo "summary (A, Q):                               $summary ms"
echo "summary, detailed, summary again (A, M, Q, Q): $both ms"
awk -v q="$quit" -v s="$summary" -v b="$both" 'BEGIN {
  printf "summary alone:                                %.2f ms\n", s - q
  printf "summary plus detailed analysis:               %.2f ms\n", b - s
}'
echo "peak memory, 65535 lines:   $(cd "$work" && peak_kb xAMQQQ) KB"
make_file 1048575 "$work"
echo "peak memory, 1048575 lines: $(cd "$work" && peak_kb xAMQQQ) KB"
echo "peak memory, start and quit: $(cd "$work" && peak_kb xQ) KB"
