#!/usr/bin/env bash
# The README's pictures of the program, made by morvane-script: the title, the menu, the test
# screen showing the card of a hit, the summary and the detailed analysis of a 25-trial run.
# Each 320 x 200 screen is doubled with sharp pixels and stretched to the old monitor's 4:3
# shape (640 x 480), as the window shows it.
#
# Usage: scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]   (defaults: build, docs/screenshots)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
mkdir -p "${2:-docs/screenshots}"
out=$(cd "${2:-docs/screenshots}" && pwd)
script="$build/morvane-script"
convert=/usr/bin/convert  # ImageMagick itself, not a stand-in earlier on PATH
seed=3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shoot NAME KEYS [MORE ARGUMENTS]: runs the keys in a fresh folder; the screenshot is the
# screen as the keys run out (or at the moment --screenshot-at names).
shoot() {
  local name=$1 keys=$2
  shift 2
  rm -rf "$work/run" && mkdir "$work/run"
  (cd "$work/run" && "$script" --seed "$seed" --keys "$keys" --events "$work/events" \
     --screenshot "$work/$name.png" "$@" 2> /dev/null) || [ $? -eq 3 ]
}

# The window's look: nearest-neighbour 2x, then the 4:3 stretch, still without smoothing; no
# time stamps, so the same screens give the same files.
enlarge() {
  "$convert" "$work/$1.png" -filter point -resize 640x400 -resize '640x480!' -strip "$out/$1.png"
}

shoot title ""
enlarge title
shoot menu "x"
enlarge menu

# The first trial's target is drawn before the answer, so the same seed and keys give the same
# target: answered once to learn it from the record line, then answered right.
shoot test "xT1"
target=$(head -c 1 "$work/run/NONAME.ESP")
shoot test "xT$target"
[ "$(head -c 3 "$work/run/NONAME.ESP")" = "${target}${target}H" ] || { echo "no hit" >&2; exit 1; }
# The card of the hit stands for 1500 ms after its put, at (90, 60) or (45, 25).
reveal=$(awk '/ put (90 60|45 25) 61 91 0$/ { ms = $1 } END { print ms }' "$work/events")
shoot test "xT$target" --screenshot-at $((reveal + 1))
enlarge test

# 25 answers, some of them after a few seconds' thought; the run then ends by itself.
run="xT"
answers=1234532154243514352125342
for ((i = 0; i < ${#answers}; i++)); do
  run+="${answers:i:1}"
  (( i % 3 == 2 )) && run+="{wait:$(( 2000 + 1000 * (i % 5) ))}"
done
shoot summary "${run}A"
enlarge summary
shoot detailed "${run}AM"
enlarge detailed

ls "$out"
