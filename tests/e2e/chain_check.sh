# The record's hash chain worked out apart from the program, with sha256sum over the bytes:
# source this file (with $build set). h(0) is the SHA-256 of the format's text; each chain line's
# hash is SHA-256(the hash before it, then the bytes below).
# The second form, the one the program writes: "version 2" (its bytes "version 2", written with
# no hash), then for record line n "n L H" over "n L", an LF and the line without its CR LF (L
# the record's length in bytes through the line's LF), "gap a b H" over "gap a b", and
# "protected-from n H" or "unwritten n H" over their words.
# The first form (older chains): "n H" over the line alone, and unhashed "gap a b" lines; from
# record line 100 on a hash line also holds the record's length.

chain_start=$(printf 'MORVANE record chain, version 1' | sha256sum | cut -c1-64)
declare -A chain_memo=()

# chain_next PREVIOUS_HEX BYTES: sets $chain_hash to the next hash.
chain_next() {
  local key="$1:$2"
  if [ -z "${chain_memo[$key]:-}" ]; then
    local bytes="" i sum
    for ((i = 0; i < 64; i += 2)); do bytes+="\\x${1:i:2}"; done
    sum=$( { printf "$bytes"; printf '%s' "$2"; } | sha256sum)
    chain_memo[$key]=${sum%% *}
  fi
  chain_hash=${chain_memo[$key]}
}

chain_next "$chain_start" "version 2"
chain_second_start=$chain_hash

# chain_mark HEAD WORDS: prints a second-form line of WORDS ("gap 4 4", "unwritten 5",
# "protected-from 8") chained on from HEAD, and sets $chain_hash to its hash.
chain_mark() {
  chain_next "$1" "$2"
  echo "$2 $chain_hash"
}

# chain_from RECORD FIRST HEAD: the second-form lines for record lines FIRST to the last,
# chained on from HEAD; $chain_hash is the last one's.
chain_from() {
  local first=$2 head=$3 n=0 line length=0 ended LC_ALL=C  # lengths in bytes
  chain_hash=$head
  while ended=1; IFS= read -r line || { ended=0; [ -n "$line" ]; }; do
    n=$((n + 1))
    length=$((length + ${#line} + ended))
    [ "$n" -ge "$first" ] || continue
    chain_next "$head" "$n $length"$'\n'"${line%$'\r'}"
    head=$chain_hash
    echo "$n $length $head"
  done < "$1"
}

# chain_of RECORD: the chain the program writes for a record written trial by trial.
chain_of() {
  echo "version 2"
  chain_from "$1" 1 "$chain_second_start"
}

# chain_adopted RECORD N: the chain of a record that held lines 1 to N - 1 when its chain began.
chain_adopted() {
  echo "version 2"
  chain_mark "$chain_second_start" "protected-from $2"
  chain_from "$1" 1 "$chain_hash"
}

# chain_first_form RECORD [LENGTHS_FROM]: the chain an older program wrote for a record written
# trial by trial; the record's length is on the lines from LENGTHS_FROM (100 unless given) on.
chain_first_form() {
  local head=$chain_start n=0 line length=0 from=${2:-100} ended LC_ALL=C
  while ended=1; IFS= read -r line || { ended=0; [ -n "$line" ]; }; do
    n=$((n + 1))
    length=$((length + ${#line} + ended))
    chain_next "$head" "${line%$'\r'}"
    head=$chain_hash
    if [ "$n" -ge "$from" ]; then echo "$n $head $length"; else echo "$n $head"; fi
  done < "$1"
}

# chain_last_hash CHAIN: the hash on the chain's last line.
chain_last_hash() { tail -n 1 "$1" | tr ' ' '\n' | grep -E '^[0-9a-f]{64}$'; }

# chain_verdict RECORD: morvane-report's word on the record and its chain, as "intact",
# "unwritten N" (the chain's last line is for a line N the record does not hold), "unprotected
# A-B,..." (the record lines outside the chain) or "changed N" (the first line that no longer
# matches); "no chain" without one.
chain_verdict() {
  "$build/morvane-report" --format json "$1" | /usr/bin/python3 -c '
import json, sys
chain = json.load(sys.stdin)["inputs"][0]["chain"]
if chain is None:
    print("no chain")
elif chain["status"] == "changed":
    print("changed", chain["first_changed_line"])
elif chain["status"] == "unprotected":
    print("unprotected", ",".join("%d-%d" % (g["first"], g["last"]) for g in chain["uncovered"]))
elif chain.get("unwritten_line") is not None:
    print("unwritten", chain["unwritten_line"])
else:
    print(chain["status"])'
}
