#!/usr/bin/env bash
# A write-protected ESPPARAM.DAT, as a person who is not root sees it: "Disk problems" for
# five seconds, exit code 1, and the file untouched. Root ignores permission bits, so the
# program runs as an unprivileged user.
set -euo pipefail
build=$(cd "$1" && pwd)
script="$build/morvane-script"

if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "skipped: needs root and setpriv to run the program as another user"
  exit 0
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
printf '\x01\x00\x01\x00\x32\x0aNONAME.ESP\0\0\0\0\0\x01\x00\x01\x00\x43' > "$dir/ESPPARAM.DAT"
chown -R 65534:65534 "$dir"
chmod 444 "$dir/ESPPARAM.DAT"
before=$(sha256sum < "$dir/ESPPARAM.DAT")

status=0
(cd "$dir" && setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$script" --keys "xQ" --events "$dir/events.txt") || status=$?

fail() { echo "FAIL: $*"; cat "$dir/events.txt" 2>/dev/null || true; exit 1; }
[ "$status" -eq 1 ] || fail "exit code $status, expected 1"
grep -qx '0 text 10 30 Disk problems' "$dir/events.txt" || fail "no Disk problems at (10, 30)"
grep -qx '0 delay 5000' "$dir/events.txt" || fail "no 5000 ms delay"
grep -qx '5000 exit 1' "$dir/events.txt" || fail "no exit 1 after the delay"
[ "$(sha256sum < "$dir/ESPPARAM.DAT")" = "$before" ] || fail "ESPPARAM.DAT changed"
echo "ok: write-protected settings file"
