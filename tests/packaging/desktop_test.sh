#!/usr/bin/env bash
# The desktop's files as the build made them: the menu entry and the software centre's entry
# pass their validators, each icon is the size its folder says, and the entry's screenshots
# are the README's. Usage: desktop_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2
source "$source_dir/tests/e2e/lib.sh"

desktop=$(ls "$build"/desktop/*.desktop)
metainfo=$(ls "$build"/desktop/*.metainfo.xml)
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$desktop" 2>&1)
  check "desktop-file-validate $(basename "$desktop") ${out:+: $out}" [ -z "$out" ]
else
  echo "skip - desktop-file-validate is not installed (the test set-up installs desktop-file-utils)"
fi
check "the menu entry starts the program with --user-data" grep -qx 'Exec=morvane --user-data' "$desktop"
check "the menu entry is a Game" grep -qx 'Categories=Game;' "$desktop"
check "its keywords hold Science and Education" grep -Eq '^Keywords=(.*;)?Science;(.*;)?Education;' "$desktop"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1); code=$?
check "appstreamcli validate $(basename "$metainfo") (exit $code)" [ "$code" = 0 ] ||
  echo "$out"
id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
check "the entry's id names the desktop file ($id)" [ "$(basename "$desktop")" = "$id.desktop" ]
for shot in $(sed -n 's:.*<image>.*/screenshots/\(.*\)</image>.*:\1:p' "$metainfo"); do
  check "screenshot $shot is one of docs/screenshots" [ -f "$source_dir/docs/screenshots/$shot" ]
done

# A PNG's width and height are the two big-endian words after its IHDR tag.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
for size in 16 22 24 32 48 64 128 256; do
  icon=$build/icons/hicolor/${size}x${size}/apps/morvane.png
  if [ -f "$icon" ]; then
    check "icon ${size}x${size} is $(png_size "$icon")" [ "$(png_size "$icon")" = "${size}x${size}" ]
  else
    fail "icon ${size}x${size} is missing"
  fi
done
svg=$build/icons/hicolor/scalable/apps/morvane.svg
check "the scalable icon is an SVG document" /usr/bin/python3 -c '
import sys, xml.etree.ElementTree as ET
sys.exit(0 if ET.parse(sys.argv[1]).getroot().tag.endswith("svg") else 1)' "$svg"
finish
