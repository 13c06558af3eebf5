# What the whole-program checks share: a line for each check, passed or failed, and the closing
# count. Source it, report with pass/fail (or check NAME COMMAND...), and end with finish.
failures=0
pass() { echo "ok   - $*"; }
fail() { echo "FAIL - $*"; failures=$((failures + 1)); }
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
# Exits 1 with the number of failed checks, if any failed.
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
}
