#!/usr/bin/env bash
# A write-protected ESPPARAM.DAT, as a person who is not root sees it: "Disk problems" for
# five seconds, exit code 1, and the file untouched. Root ignores permission bits, so the
# program runs as an unprivileged user.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
needs_unprivileged_user
script_test_setup settings-access "$@"
chmod 755 "$work"
default_settings > "$work/ESPPARAM.DAT"
chown -R "$unprivileged:$unprivileged" "$work"
chmod 444 "$work/ESPPARAM.DAT"
before=$(sha256sum < "$work/ESPPARAM.DAT")

status=0
(cd "$work" && "${as_unprivileged[@]}" "$script" --keys "xQ" --events "$work/events.txt") || status=$?

fail() { echo "FAIL: $*"; cat "$work/events.txt" 2>/dev/null || true; exit 1; }
[ "$status" -eq 1 ] || fail "exit code $status, expected 1"
grep -qx '0 text 10 30 Disk problems' "$work/events.txt" || fail "no Disk problems at (10, 30)"
grep -qx '0 delay 5000' "$work/events.txt" || fail "no 5000 ms delay"
grep -qx '5000 exit 1' "$work/events.txt" || fail "no exit 1 after the delay"
[ "$(sha256sum < "$work/ESPPARAM.DAT")" = "$before" ] || fail "ESPPARAM.DAT changed"
echo "ok: write-protected settings file"
