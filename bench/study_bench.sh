#!/usr/bin/env bash
# The study server under load on its embedded store (SQLite in DIR/study.sqlite): answered
# trials a second and the p50/p99 of an answer's latency at 100 and 2,000 participants at once,
# with no think time and with 2 s of it; beside each, the disk's own rate of a 44-byte write and
# its sync in the store's folder, measured just before, which is the ceiling of one sync per
# answer. Goal: 2,000 trials a second or more, p99 at most 50 ms, at 2,000 participants.
# Without a think time every participant always waits on the server, so an answer waits about
# participants / trials-a-second / 2 (Little's law, two requests a trial) however fast the server;
# with 2 s of it 2,000 participants offer at most 1,000 answers a second. A last run shows the
# goal itself: 2,000 participants paced to offer 2,000 answers a second between them.
# Then the stores side by side at 2,000 participants, with no think time (what each serves at
# most) and paced to offer 2,000 answers a second: SQLite, PostgreSQL with one server, and
# PostgreSQL with three servers over one database, the load spread over them (a private cluster
# on loopback, fsync on, in the same folder; skipped when PostgreSQL's programs are missing).
# Goal: three servers answer at least twice the trials a second of one, with p99 at most 100 ms.
# MORVANE_BENCH_PART=stores runs only that comparison. The generator sends from up to 12 threads:
# with fewer, on a busy machine, it and not the servers sets the pace of several servers.
# Everything listens on and connects to 127.0.0.1 only; every run is bounded in time.
# Usage: bench/study_bench.sh [BUILD_DIR] [SECONDS] [STORE_PARENT]   (10 s a run; a temporary
# folder under $TMPDIR or /tmp for the stores)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
parent=${3:-${TMPDIR:-/tmp}}
server="$build/morvane-server"
load="$build/study_load"
probe="$build/fsync_probe"
for tool in "$server" "$load" "$probe"; do
  [ -x "$tool" ] || { echo "study_bench: $tool is not built" >&2; exit 1; }
done

# One connection a participant, on both ends, and the server's files beside them.
want=8192
if [ "$(ulimit -Hn)" != unlimited ] && [ "$(ulimit -Hn)" -lt "$want" ]; then want=$(ulimit -Hn); fi
ulimit -n "$want"

work=$(mktemp -d -p "$parent" study_bench.XXXXXX)
server_pid=""
more_pids=()  # the other servers of a study served by several
stop_server() {
  for pid in "$server_pid" "${more_pids[@]}"; do
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  server_pid=""
  more_pids=()
}
source "$(cd "$(dirname "$0")/.." && pwd)/tests/support/postgres_cluster.sh"
trap 'stop_server; pg_stop; rm -rf "$work"' EXIT

cat > "$work/plan.json" <<'EOF'
{"study": "Load benchmark", "test_type": "C", "runs_per_participant": 1000,
 "trials_per_run": 25, "colour": "1", "sound": "1", "visual": "1",
 "max_trials": 100000000, "looks": [100000000], "stop_bf": 1e12,
 "priors": ["uniform"], "blind": false}
EOF

# Starts the server on a fresh store in $1 at a free port, any further arguments its own; sets
# $server_pid and $url.
start_server() {
  local dir=$1 port
  shift
  for _ in 1 2 3 4 5; do
    # Below the ports the system gives outgoing connections (32768 up), which another load
    # could take between this probe and the bind.
    port=$((20000 + (RANDOM + $$) % 12000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && continue
    "$server" --plan "$work/plan.json" --data "$dir" --listen "127.0.0.1:$port" "$@" \
      > "$dir.out" 2> "$dir.err" &
    server_pid=$!
    local tries=200
    while [ "$tries" -gt 0 ] && kill -0 "$server_pid" 2> /dev/null; do
      if grep -qs '^participants: ' "$dir.out"; then
        url="http://127.0.0.1:$port"
        return 0
      fi
      sleep 0.05
      tries=$((tries - 1))
    done
    stop_server
  done
  echo "study_bench: the server would not start:" >&2
  cat "$dir.err" >&2
  exit 1
}

# field NAME FILE: the value after NAME on the generator's summary lines.
field() { awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) { print $(i + 1); exit } }' "$2"; }

echo "store folder: $work ($(df -PT "$work" | awk 'NR == 2 { print $2 " on " $1 }'))"
load_threads=$(( $(nproc) < 12 ? $(nproc) : 12 ))
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; ${seconds} s a run;" \
  "the generator on $load_threads threads"
printf '%12s %-16s %10s %8s %8s %14s %8s\n' participants pace trials/s "p50 ms" "p99 ms" \
  "disk syncs/s" "x disk"
status=0
# participants, then the pace: think MS, or rate ANSWERS_A_SECOND offered by all of them.
runs=("100 think 0" "100 think 2000" "2000 think 0" "2000 think 2000" "2000 rate 2000")
[ "${MORVANE_BENCH_PART:-}" = stores ] && runs=()
for load_case in "${runs[@]}"; do
  read -r participants kind amount <<< "$load_case"
  run="$work/p$participants-$kind$amount"
  mkdir "$run"
  if [ "$kind" = think ]; then
    pace=(--think-ms "$amount")
    shown="think $(awk -v t="$amount" 'BEGIN { print t / 1000 }') s"
  else
    pace=(--rate "$amount")
    shown="offered $amount/s"
  fi
  disk=$("$probe" "$run" 2 | awk '/^append\+fsync/ { print $4 }')
  start_server "$run"
  result=0
  "$load" --url "$url" --participants "$participants" "${pace[@]}" --seconds "$seconds" \
    --threads "$load_threads" --trials 10000000 > "$run.load" 2>&1 || result=$?
  stop_server
  if [ "$result" -ne 0 ]; then
    echo "study_bench: the load at $participants participants, $shown, exited $result:"
    cat "$run.load"
    status=1
    continue
  fi
  rate=$(field trials/s "$run.load")
  printf '%12d %-16s %10.1f %8.2f %8.2f %14.0f %8.2f\n' "$participants" "$shown" "$rate" \
    "$(field p50 "$run.load")" "$(field p99 "$run.load")" "$disk" \
    "$(awk -v r="$rate" -v d="$disk" 'BEGIN { print r / d }')"
done
echo "x disk: answered trials a second over the disk's syncs a second; above 1, answers share syncs"

if pg_available; then
  chmod 711 "$work"  # the cluster's owner reaches its folder inside
  pg_start "$work/postgres" || { echo "study_bench: PostgreSQL would not start" >&2; exit 1; }
  echo
  echo "stores at 2000 participants (PostgreSQL $("$pg_bin/postgres" --version | awk '{ print $3 }'), fsync on)"
  printf '%-26s %-16s %10s %8s %8s\n' store pace trials/s "p50 ms" "p99 ms"
  declare -A rates
  databases=0
  for load_case in "sqlite 1 think 0" "postgresql 1 think 0" "postgresql 3 think 0" \
              "sqlite 1 rate 2000" "postgresql 1 rate 2000" "postgresql 3 rate 2000"; do
    read -r store servers kind amount <<< "$load_case"
    run="$work/$store-$servers-$kind$amount"
    mkdir "$run"
    database=()
    shown_store="SQLite"
    if [ "$store" = postgresql ]; then
      databases=$((databases + 1))
      psql -X -q "$pg_uri" -c "CREATE DATABASE bench$databases"
      database=(--database "${pg_uri%/*}/bench$databases")
      shown_store="PostgreSQL, $servers server"
      [ "$servers" -gt 1 ] && shown_store+=s
    fi
    start_server "$run" "${database[@]}"
    urls=(--url "$url")
    first_pid=$server_pid
    for ((n = 2; n <= servers; n++)); do
      mkdir "$run-$n"
      cp -p "$run/server.key" "$run/admin.token" "$run-$n/"
      start_server "$run-$n" "${database[@]}"
      more_pids+=("$server_pid")
      urls+=(--url "$url")
    done
    server_pid=$first_pid
    if [ "$kind" = think ]; then
      pace=(--think-ms "$amount")
      shown="think $amount s"
    else
      pace=(--rate "$amount")
      shown="offered $amount/s"
    fi
    result=0
    "$load" "${urls[@]}" --participants 2000 "${pace[@]}" --seconds "$seconds" \
      --threads "$load_threads" --trials 10000000 > "$run.load" 2>&1 || result=$?
    stop_server
    if [ "$result" -ne 0 ]; then
      echo "study_bench: the load on $shown_store, $shown, exited $result:"
      cat "$run.load"
      status=1
      continue
    fi
    rates[$store-$servers-$kind]=$(field trials/s "$run.load")
    printf '%-26s %-16s %10.1f %8.2f %8.2f\n' "$shown_store" "$shown" "$(field trials/s "$run.load")" \
      "$(field p50 "$run.load")" "$(field p99 "$run.load")"
  done
  echo "after the stores: $(uptime)"
  for kind in think rate; do
    awk -v one="${rates[postgresql-1-$kind]:-0}" -v three="${rates[postgresql-3-$kind]:-0}" \
      -v kind="$kind" 'BEGIN {
      printf "three servers over one, %s: %.2f x the answered trials a second (goal: 2 x)\n",
        (kind == "think" ? "no think time" : "offered 2000/s"), (one > 0 ? three / one : 0) }'
  done
  pg_stop
else
  echo "PostgreSQL's server programs are not installed: the stores' comparison is skipped"
fi
"$probe" "$work" 2 | sed 's/^/disk after the runs: /'
exit "$status"
