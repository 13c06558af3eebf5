#!/usr/bin/env bash
# The study load generator sends nothing off loopback: an address outside 127.0.0.0/8 and ::1,
# a host name other than localhost, or a URL it cannot read is refused with exit 1 before any
# connection; a loopback address is taken (exit 2 here: nothing listens, nothing is answered).
# Usage: study_load_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: study_load_test.sh BUILD_DIR}" && pwd)
load="$build/study_load"
source "$(cd "$(dirname "$0")" && pwd)/lib.sh"
[ -x "$load" ] || { echo "FAIL - $load is not built"; exit 1; }

# A port nothing listens on: one a listener of our own gave up.
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# URL, the exit status expected, what the case is.
cases=(
  "http://10.0.0.1:$port|1|a private address"
  "http://192.168.1.1:$port|1|another private address"
  "http://0.0.0.0:$port|1|the any address"
  "http://128.0.0.1:$port|1|just past 127.0.0.0/8"
  "http://[::2]:$port|1|an IPv6 address other than ::1"
  "http://[::ffff:10.0.0.1]:$port|1|an IPv4-mapped address off loopback"
  "http://example.com:$port|1|a host name"
  "https://127.0.0.1:$port|1|another scheme"
  "http://127.0.0.1:0|1|port 0"
  "http://127.0.0.1:65536|1|a port past 65535"
  "http://127.0.0.1:$port|2|127.0.0.1"
  "http://127.255.255.254:$port|2|the top of 127.0.0.0/8"
  "http://localhost:$port|2|localhost"
  "http://[::1]:$port|2|::1"
)
not() { ! "$@"; }
ran_load() { [[ $output == *"lost connections"* ]]; }
for case in "${cases[@]}"; do
  IFS='|' read -r url expected what <<< "$case"
  status=0
  output=$("$load" --url "$url" --participants 2 --seconds 0.5 --trials 10 2>&1) || status=$?
  check "$what ($url): exit $status" [ "$status" -eq "$expected" ]
  if [ "$expected" -eq 1 ]; then
    check "$what: no load started" not ran_load
  fi
done
finish
