#!/usr/bin/env bash
# What the record's hash chain costs: the time from an answer to its record line and chain line
# on the disk (append_bench) over records of 10, 10^4 and 10^6 lines, on the disk and on a tmpfs
# where a flush costs nothing; a 25-trial run of morvane-script over records of N lines with
# their chain, beside the same run where the chain cannot be opened (a folder in its place, so no
# chain work is done), measured in one run; and morvane-report's check of the pair beside
# sha256sum over the same two files.
# Usage: bench/chain_bench.sh BUILD_DIR [LINES...]   (default 1000 100000)
set -euo pipefail
build=$(cd "${1:?usage: chain_bench.sh BUILD_DIR [LINES...]}" && pwd)
shift
sizes=("${@:-1000}")
[ $# -gt 0 ] || sizes=(1000 100000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

TMPDIR="$work" "$build/append_bench"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then TMPDIR=/dev/shm "$build/append_bench"; fi
echo

answers=""
for ((i = 0; i < 25; i++)); do answers+=$((i * 3 % 5 + 1)); done
seconds() { local start=$(date +%s%N); "$@" > /dev/null 2>&1 || true; echo $(( $(date +%s%N) - start )); }

printf '%10s %14s %14s %7s %14s %14s\n' lines "run+chain ms" "run alone ms" ratio "report ms" "sha256sum ms"
for n in "${sizes[@]}"; do
  for kind in chain alone; do
    dir="$work/$kind-$n"
    mkdir "$dir"
    printf '\x01\x00\x01\x00\x32\x0aNONAME.ESP\0\0\0\0\0\x04\x00\x04\x00\x43' > "$dir/ESPPARAM.DAT"
    awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "33H24152311C1993- 7- 414: 5: 9    3NONAME  \r\n" }' \
      > "$dir/NONAME.ESP"
    if [ "$kind" = chain ]; then
      (cd "$dir" && "$build/morvane-script" --keys "xT1QQ" > /dev/null 2>&1)  # begins the chain
    else
      mkdir "$dir/NONAME.ESP.chain"
    fi
  done
  with=$(cd "$work/chain-$n" && seconds "$build/morvane-script" --keys "xT${answers}QQ")
  alone=$(cd "$work/alone-$n" && seconds "$build/morvane-script" --keys "xT${answers}QQ")
  report=$(seconds "$build/morvane-report" --format json "$work/chain-$n/NONAME.ESP")
  sums=$(seconds sha256sum "$work/chain-$n/NONAME.ESP" "$work/chain-$n/NONAME.ESP.chain")
  awk -v n="$n" -v w="$with" -v a="$alone" -v r="$report" -v s="$sums" \
    'BEGIN { printf "%10d %14.1f %14.1f %7.2f %14.1f %14.1f\n", n, w / 1e6, a / 1e6, w / a, r / 1e6, s / 1e6 }'
done
