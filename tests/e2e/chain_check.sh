# The record's hash chain worked out apart from the program, with sha256sum over the bytes:
# source this file. h(0) is the SHA-256 of the format's text; h(n) = SHA-256(h(n-1) bytes, then
# record line n without its CR LF). From record line 100 on, a hash line also holds the record's
# length in bytes through the line's LF.

chain_start=$(printf 'MORVANE record chain, version 1' | sha256sum | cut -c1-64)
declare -A chain_memo=()

# chain_next PREVIOUS_HEX LINE: sets $chain_hash to the next hash.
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

# chain_of RECORD [LENGTHS_FROM]: prints the chain the program writes for a record written trial
# by trial; the record's length is on the lines from LENGTHS_FROM (100 unless given) on.
chain_of() {
  local head=$chain_start n=0 line length=0 from=${2:-100} ended LC_ALL=C  # lengths in bytes
  while ended=1; IFS= read -r line || { ended=0; [ -n "$line" ]; }; do
    n=$((n + 1))
    length=$((length + ${#line} + ended))
    chain_next "$head" "${line%$'\r'}"
    head=$chain_hash
    if [ "$n" -ge "$from" ]; then echo "$n $head $length"; else echo "$n $head"; fi
  done < "$1"
}

# chain_from RECORD FIRST HEAD: the hash lines for record lines FIRST to the last, chained on from
# HEAD (the hash the line before FIRST was given, or one before a gap), with the record's length
# from line 100 on.
chain_from() {
  local first=$2 head=$3 n=0 line length=0 ended LC_ALL=C
  while ended=1; IFS= read -r line || { ended=0; [ -n "$line" ]; }; do
    n=$((n + 1))
    length=$((length + ${#line} + ended))
    [ "$n" -ge "$first" ] || continue
    chain_next "$head" "${line%$'\r'}"
    head=$chain_hash
    if [ "$n" -ge 100 ]; then echo "$n $head $length"; else echo "$n $head"; fi
  done < "$1"
}

# chain_verdict RECORD CHAIN: prints "intact", "behind N" (record line N, the last, has no hash
# yet: the stop between the two writes), "unprotected A B" (lines A to B lie beyond the chain)
# or "changed N" (the first line that no longer matches). A last chain line without its line
# end is an unfinished write and left out.
chain_verdict() {
  local -a record
  mapfile -t record < "$1"
  local head=$chain_start next=1 number=0 line ended a b
  while :; do
    ended=1
    IFS= read -r line || { [ -n "$line" ] && ended=0; } || break
    [ "$ended" = 1 ] || break
    number=$((number + 1))
    if [[ "$line" =~ ^protected-from\ [1-9][0-9]*$ ]] && [ "$number" = 1 ]; then
      continue
    elif [[ "$line" =~ ^gap\ ([1-9][0-9]*)\ ([1-9][0-9]*)$ ]]; then
      a=${BASH_REMATCH[1]} b=${BASH_REMATCH[2]}
      [ "$a" = "$next" ] && [ "$b" -ge "$a" ] || { echo "changed $next"; return; }
      [ "$b" -le "${#record[@]}" ] || { echo "changed $((${#record[@]} + 1))"; return; }
      next=$((b + 1))
    elif [[ "$line" =~ ^([1-9][0-9]*)\ ([0-9a-f]{64})(\ [1-9][0-9]*)?$ ]]; then
      [ "${BASH_REMATCH[1]}" = "$next" ] || { echo "changed $next"; return; }
      local hash=${BASH_REMATCH[2]}
      [ "$next" -le "${#record[@]}" ] || { echo "changed $((${#record[@]} + 1))"; return; }
      chain_next "$head" "${record[$((next - 1))]%$'\r'}"
      [ "$chain_hash" = "$hash" ] || { echo "changed $next"; return; }
      head=$hash
      next=$((next + 1))
    else
      echo "changed $next"
      return
    fi
  done < "$2"
  local beyond=$((${#record[@]} - next + 1))
  if [ "$beyond" -le 0 ]; then echo intact
  elif [ "$beyond" -eq 1 ]; then echo "behind $next"
  else echo "unprotected $next ${#record[@]}"
  fi
}
