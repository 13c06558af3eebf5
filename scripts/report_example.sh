#!/usr/bin/env bash
# Makes the README's report example: four test runs of 25 trials played through morvane-script
# (same seeds, same trials every time), and the cumulative chart of them drawn by morvane-report.
# Usage: scripts/report_example.sh BUILD_DIR OUTPUT.png [FOLDER_TO_KEEP_THE_RECORD_IN]
set -euo pipefail
build=$(cd "$1" && pwd)
output=$2
work=${3:-}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
rm -f "$work/NONAME.ESP" "$work/NONAME.ESP.chain" "$work/ESPPARAM.DAT"
answers="31524435121253413245514231 41352241535214432152314525 23514451321534124352215341 52143325411243535124321453"
waits=(1200 2600 800 4100 1900 3300 700)
keys="x"
i=0
for run in $answers; do
  keys+="T"
  # Each answer after its own think time, so that answer times differ.
  for digit in $(echo "${run:0:25}" | grep -o .); do
    keys+="{wait:${waits[i % ${#waits[@]}]}}$digit"
    i=$((i + 1))
  done
done
(cd "$work" && "$build/morvane-script" --keys "${keys}Q" --seed 7 > /dev/null)
"$build/morvane-report" --chart "$output" "$work/NONAME.ESP" > /dev/null
echo "wrote $output from $(wc -l < "$work/NONAME.ESP") trials"
