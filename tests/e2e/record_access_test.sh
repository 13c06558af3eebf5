#!/usr/bin/env bash
# Record files the person may not write, as a person who is not root meets them: a read-only
# file stops the program with I/O error 5; a file that cannot be read, or a missing file in a
# directory that cannot be written, takes the "  Disk Problems !" path and the program ends
# with exit code 0. In every case the files stay exactly as they were. Root ignores permission
# bits, so the program runs as an unprivileged user.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
needs_unprivileged_user
script_test_setup record-access "$@"
chmod 755 "$work"
line='33H24152311C1993- 7- 414: 5: 9    3NONAME  '

fail() { echo "FAIL: $*"; cat "$work/events.txt" 2>/dev/null || true; exit 1; }

# A fresh directory for the unprivileged user, with default settings and, when asked, a record
# file of one line with the given mode. The directory gets mode $3.
prepare() {
  local dir="$work/$1"
  mkdir "$dir"
  default_settings > "$dir/ESPPARAM.DAT"
  if [ "$2" != none ]; then printf '%s\r\n' "$line" > "$dir/NONAME.ESP"; fi
  chown -R "$unprivileged:$unprivileged" "$dir"
  if [ "$2" != none ]; then chmod "$2" "$dir/NONAME.ESP"; fi
  chmod "$3" "$dir"
}

# Runs one answered trial in the directory; sets $status.
run_trial() {
  rm -f "$work/events.txt"
  touch "$work/events.txt"
  chown "$unprivileged:$unprivileged" "$work/events.txt"
  status=0
  (cd "$work/$1" && "${as_unprivileged[@]}" \
    "$script" --keys "xT1" --events "$work/events.txt" 2>"$work/stderr.txt") || status=$?
}

listing() { (cd "$work/$1" && find . -printf '%p %s %m\n' | sort && sha256sum ./* 2>/dev/null); }

# A read-only record file: it exists, the append is refused, the program stops with error 5.
prepare readonly 444 755
before=$(listing readonly)
run_trial readonly
[ "$status" -eq 5 ] || fail "read-only record file: exit code $status, expected 5"
tail -n 1 "$work/events.txt" | grep -q ' exit 5$' || fail "read-only record file: no exit 5 logged"
grep -q 'NONAME.ESP' "$work/stderr.txt" ||
  fail "read-only record file: the stop does not name the file"
[ "$(listing readonly)" = "$before" ] || fail "read-only record file changed"
echo "ok: read-only record file stops with I/O error 5, unchanged"

# A record file that cannot be opened for reading: the failure path.
prepare writeonly 200 755
before=$(listing writeonly)
run_trial writeonly
[ "$status" -eq 0 ] || fail "unreadable record file: exit code $status, expected 0"
grep -q ' text 0 190   Disk Problems !$' "$work/events.txt" ||
  fail "unreadable record file: no Disk Problems"
grep -q ' sound 440$' "$work/events.txt" || fail "unreadable record file: no 440 Hz tone"
[ "$(listing writeonly)" = "$before" ] || fail "unreadable record file changed"
echo "ok: unreadable record file takes the failure path, unchanged"

# No record file, and a directory in which it cannot be created: the failure path.
prepare readonlydir none 555
before=$(listing readonlydir)
run_trial readonlydir
[ "$status" -eq 0 ] || fail "unwritable directory: exit code $status, expected 0"
grep -q ' text 0 190   Disk Problems !$' "$work/events.txt" ||
  fail "unwritable directory: no Disk Problems"
[ "$(listing readonlydir)" = "$before" ] || fail "unwritable directory changed"
echo "ok: a record file that cannot be created takes the failure path"
