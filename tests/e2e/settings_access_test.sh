#!/usr/bin/env bash
# A write-protected ESPPARAM.DAT, as a person who is not root sees it: "Disk problems" for
# five seconds, exit code 1, and the file untouched. Root ignores permission bits, so the
# program runs as an unprivileged user.
set -euo pipefail
build=$(cd "$1" && pwd)
script="$build/morvane-script"
source "$(dirname "$0")/lib.sh"
needs_unprivileged_user

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
chmod 755 "$dir"
default_settings > "$dir/ESPPARAM.DAT"
chown -R "$unprivileged:$unprivileged" "$dir"
chmod 444 "$dir/ESPPARAM.DAT"
before=$(sha256sum < "$dir/ESPPARAM.DAT")

status=0
(cd "$dir" && "${as_unprivileged[@]}" "$script" --keys "xQ" --events "$dir/events.txt") || status=$?

fail() { echo "FAIL: $*"; cat "$dir/events.txt" 2>/dev/null || true; exit 1; }
[ "$status" -eq 1 ] || fail "exit code $status, expected 1"
grep -qx '0 text 10 30 Disk problems' "$dir/events.txt" || fail "no Disk problems at (10, 30)"
grep -qx '0 delay 5000' "$dir/events.txt" || fail "no 5000 ms delay"
grep -qx '5000 exit 1' "$dir/events.txt" || fail "no exit 1 after the delay"
[ "$(sha256sum < "$dir/ESPPARAM.DAT")" = "$before" ] || fail "ESPPARAM.DAT changed"
echo "ok: write-protected settings file"
