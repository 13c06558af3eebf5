# What the tests share that stop or kill morvane-server on its SQLite store under load, round
# after round, and start it again on the same folder. Source it after lib.sh, with $build set.
#   rounds_setup NAME   $server and $load (the load generator) built and sqlite3 there, or the
#                       test fails; $work, removed at the end with the server and the load in
#                       it ($server_pid, $load_pid); $data the study's folder, $db its store, and
#                       $work/plan.json a plan named NAME of runs that never end the study
#   pause MICROSECONDS  sleeps without starting a process
#   start_server        starts the server on $data at $port; false if it does not print its URLs
#                       within 10 s
#   start_rounds        the server on a free loopback port, then the load generator, resending
#                       over new connections, its receipts in $work/receipts.tsv
#   query SQL           the store's answer, read only, fields by tabs
rounds_setup() {
  server="$build/morvane-server"
  load="$build/study_load"
  local tool
  for tool in "$server" "$load"; do
    [ -x "$tool" ] || { echo "FAIL - $tool is not built"; exit 1; }
  done
  command -v sqlite3 > /dev/null || { echo "FAIL - the sqlite3 command is needed (scripts/setup.sh test)"; exit 1; }
  work=$(mktemp -d)
  server_pid=""
  load_pid=""
  # Without set +e a kill of a program already gone would end the trap before the rest.
  trap 'set +e
        [ -n "$load_pid" ] && kill -KILL "$load_pid" 2>/dev/null
        [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
        rm -rf "$work"' EXIT
  data="$work/study"
  db="$data/study.sqlite"
  printf '%s' "{\"study\": \"$1\", \"test_type\": \"C\", \"runs_per_participant\": 1000,
 \"trials_per_run\": 25, \"colour\": \"2\", \"sound\": \"3\", \"visual\": \"4\",
 \"max_trials\": 100000000, \"looks\": [100000000], \"stop_bf\": 1e12,
 \"priors\": [\"uniform\"], \"blind\": false}
" > "$work/plan.json"
  # A read that times out on a FIFO nobody writes.
  mkfifo "$work/never"
  exec 6<> "$work/never"
}

pause() { read -r -t "$(printf '%d.%06d' $(($1 / 1000000)) $(($1 % 1000000)))" -u 6 || true; }

start_server() {
  : > "$work/server.out"
  "$server" --plan "$work/plan.json" --data "$data" --listen "127.0.0.1:$port" \
    > "$work/server.out" 2>> "$work/server.err" &
  server_pid=$!
  program_pid=$server_pid
  wait_for 10 grep -q '^participants: ' "$work/server.out"
}

start_rounds() {
  local started=0
  for _ in 1 2 3 4 5; do
    # Below the ports the system gives outgoing connections (32768 up), which another load
    # could take between this probe and the bind.
    port=$((20000 + (RANDOM + $$) % 12000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && continue
    if start_server; then started=1; break; fi
    kill -KILL "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
    server_pid=""
    rm -rf "$data"
  done
  [ "$started" -eq 1 ] || { echo "FAIL - the server would not start:"; cat "$work/server.err"; exit 1; }
  "$load" --url "http://127.0.0.1:$port" --participants 16 --threads 2 --reconnect --seconds 120 \
    --trials 1000000 --receipts "$work/receipts.tsv" > "$work/load.out" 2>&1 &
  load_pid=$!
}

query() { sqlite3 -batch -bail -separator $'\t' "file:$db?mode=ro" "$@"; }
