#!/usr/bin/env bash
# Runs every fuzz target for a short while from its committed seeds and fails on any finding.
# Usage: fuzz/smoke.sh FUZZ_BUILD_DIR [SECONDS]   (the targets run side by side)
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
targets=(settings summary_reader detailed_reader key_script program chain_reader report study_api)

# Inputs found in this run stay out of the committed corpus; findings go to fuzz-out/. The
# input files are written on a memory file system when there is one: saves are flushed to disk.
shm=()
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=(-p /dev/shm)
work=$(mktemp -d "${shm[@]}")
trap 'rm -rf "$work"' EXIT
findings="$here/../fuzz-out"
mkdir -p "$findings"

pids=()
for name in "${targets[@]}"; do
  mkdir -p "$work/$name/new" "$work/$name/tmp"
  # The targets write their input files in a folder of their own under TMPDIR.
  TMPDIR="$work/$name/tmp" "$build/fuzz/fuzz_$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" \
    "$work/$name/new" "$here/corpus/$name" > "$work/$name/log" 2>&1 &
  pids+=($!)
done

failed=0
total=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -1)
  total=$((total + ${runs:-0}))
  if [ "$status" -ne 0 ]; then
    failed=1
    echo "FAIL: fuzz_$name exit $status; its report:"
    grep -v '^morvane: I/O error' "$work/$name/log" | tail -40
  else
    echo "fuzz_$name: ${runs:-0} inputs in ${seconds} s, no finding"
  fi
done
echo "fuzz smoke: $total inputs tried"
if [ "$failed" -ne 0 ]; then
  echo "Findings are in $findings; each one becomes a regression input under fuzz/corpus/."
  exit 1
fi
