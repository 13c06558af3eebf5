#!/usr/bin/env bash
# morvane-server as a program: its command line and exit codes, the two URLs, admin.token's
# mode, a request in flight answered across SIGTERM, and a restart refused with another plan.
# Usage: study_server_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
server="$build/morvane-server"
work=$(mktemp -d)
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cat > "$work/plan.json" <<'PLAN'
{
  "study": "Shell test", "test_type": "C", "runs_per_participant": 1, "trials_per_run": 5,
  "colour": "1", "sound": "4", "visual": "4", "max_trials": 50, "looks": [25, 50],
  "stop_bf": 10, "priors": ["uniform"], "blind": false
}
PLAN
sed 's/Shell test/Another study/' "$work/plan.json" > "$work/other.json"
echo '{"study": "Bad", "test_type": "X"}' > "$work/bad.json"

# runs SERVER ARGS... in the background, its output in $work/out and $work/err. The last
# server's output goes first: its URLs would pass for this one's before it has begun.
start() {
  rm -f "$work/out" "$work/err"
  "$server" "$@" > "$work/out" 2> "$work/err" &
  program_pid=$!
  wait_for 10 grep -qs '^researcher: ' "$work/out"
}
stop_with() {  # stop_with SIGNAL: the exit code after it
  kill "-$1" "$program_pid"
  local status=0
  wait "$program_pid" || status=$?
  program_pid=""
  return "$status"
}
exit_code() { "$@" > /dev/null 2> "$work/err"; echo $?; }

check "no --plan: exit 1" [ "$(exit_code "$server" --data "$work/d")" = 1 ]
check "a bad --listen: exit 1" [ "$(exit_code "$server" --plan "$work/plan.json" --data "$work/d" --listen nowhere)" = 1 ]
check "an invalid plan: exit 1" [ "$(exit_code "$server" --plan "$work/bad.json" --data "$work/d")" = 1 ]
check "  with each fault named" grep -q '"test_type" must be' "$work/err"
check "  and a missing key named" grep -q 'the key "trials_per_run" is missing' "$work/err"
check "a plan that cannot be read: exit 1" [ "$(exit_code "$server" --plan "$work/none.json" --data "$work/d")" = 1 ]
check "--version: exit 0" [ "$(exit_code "$server" --version)" = 0 ]
check "--cert without --key: exit 1" [ "$(exit_code "$server" --plan "$work/plan.json" --data "$work/d" --cert x)" = 1 ]
touch "$work/afile"
check "a data folder that is a file: exit 2" [ "$(exit_code "$server" --plan "$work/plan.json" --data "$work/afile")" = 2 ]

if start --plan "$work/plan.json" --data "$work/d" --listen 127.0.0.1:0; then
  pass "starts and prints its URLs"
else
  fail "starts and prints its URLs"; cat "$work/err"; finish
fi
url=$(sed -n 's/^participants: //p' "$work/out")
researcher=$(sed -n 's/^researcher: //p' "$work/out")
check "participants: http://127.0.0.1:PORT/" grep -Eqx 'http://127\.0\.0\.1:[0-9]+/' <<< "$url"
check "researcher: .../researcher#TOKEN, the admin token" \
  [ "$researcher" = "${url}researcher#$(head -c 64 "$work/d/admin.token")" ]
check "admin.token has mode 0600" [ "$(stat -c %a "$work/d/admin.token")" = 600 ]
check "study.sqlite is there" [ -s "$work/d/study.sqlite" ]
port=${url#http://127.0.0.1:}
port=${port%/}

# A request begun before SIGTERM is answered before the server ends, with exit 0.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf 'POST /api/participants HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n' >&3
sleep 0.3
kill -TERM "$program_pid"
sleep 0.3
printf '{}' >&3
reply=$(timeout 10 cat <&3)
exec 3>&-
status=0
wait "$program_pid" || status=$?
program_pid=""
check "the request in flight at SIGTERM is answered" grep -q '^HTTP/1.1 201' <<< "$reply"
check "SIGTERM: exit 0" [ "$status" = 0 ]

start --plan "$work/plan.json" --data "$work/d" --listen 127.0.0.1:0
check "a restart with the same plan serves the study again" \
  [ "$(sed -n 's/^researcher: //p' "$work/out")" != "" ]
stop_with INT
check "SIGINT: exit 0" [ $? = 0 ]

check "a restart with another plan: exit 2" [ "$(exit_code "$server" --plan "$work/other.json" --data "$work/d")" = 2 ]
check "  saying so" grep -q 'another plan' "$work/err"
# HTTPS with a certificate of its own, made here; a key that is not the certificate's: exit 1.
if openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 \
     -keyout "$work/key.pem" -out "$work/cert.pem" 2> /dev/null &&
   openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other -days 1 \
     -keyout "$work/other_key.pem" -out "$work/other_cert.pem" 2> /dev/null; then
  check "a key that is not the certificate's: exit 1" [ "$(exit_code "$server" --plan "$work/plan.json" --data "$work/d" --cert "$work/cert.pem" --key "$work/other_key.pem")" = 1 ]
  start --plan "$work/plan.json" --data "$work/d" --listen 127.0.0.1:0 --cert "$work/cert.pem" --key "$work/key.pem"
  url=$(sed -n 's/^participants: //p' "$work/out")
  check "with --cert and --key: https://" grep -Eqx 'https://127\.0\.0\.1:[0-9]+/' <<< "$url"
  joined=$(curl -s --cacert "$work/cert.pem" -X POST "${url}api/participants" -w ' %{http_code}')
  check "a participant joins over HTTPS" grep -q '"token":.* 201$' <<< "$joined"
  check "plain HTTP on the HTTPS port gets no answer" \
    [ "$(curl -s -m 5 -o /dev/null -w '%{http_code}' -X POST "http${url#https}api/participants")" = 000 ]
  stop_with TERM
  check "HTTPS stopped by SIGTERM: exit 0" [ $? = 0 ]
else
  fail "openssl could not make a certificate"
fi

chmod 0644 "$work/d/admin.token"
check "an admin.token others may read: exit 2" [ "$(exit_code "$server" --plan "$work/plan.json" --data "$work/d")" = 2 ]
finish
