# A private PostgreSQL cluster for one test run: made under a folder of its own, listening on a
# loopback port only, run as an unprivileged user (the server refuses root). Source it.
#   pg_start FOLDER   starts a cluster in FOLDER; sets pg_uri (the postgres database), pg_port
#   pg_stop           stops it at once (safe to call twice; call it from the EXIT trap)
#   pg_restart        stops it at once and starts it again on the same files and port
#   pg_start_again    starts it again after pg_stop, on the same files and port
#   pg_start_study FOLDER   what a study test over a cluster does first: pg_start FOLDER and a
#                     database "study" in it, or the test fails (exit 1); sets database (its
#                     URI) and sql QUERY (its result, unaligned, fields by |)
#   pg_available      true when the server's programs are installed
#   pg_test_needs PROGRAM...   what a test over a cluster checks first: it fails (exit 1) when a
#                     PROGRAM is not built or psql is missing, and is skipped (exit 0) when the
#                     server's programs are not installed
pg_bin=${MORVANE_PG_BIN:-$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)}
pg_folder=""
pg_port=""
pg_uri=""

# Runs "$@" with only standard input, output and error open: a daemon started under a lock held
# by an inherited descriptor (flock CMD) would otherwise hold the lock after the run. It closes
# the calling shell's own descriptors, so call it in a subshell: ( … ), or with & (where a
# program then takes the subshell's place and the process id in $!).
without_inherited_fds() {
  local fd
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ] 2> /dev/null; then eval "exec $fd>&-" 2> /dev/null || true; fi
  done
  if declare -F "$1" > /dev/null; then "$@"; else exec "$@"; fi
}

pg_available() { [ -n "$pg_bin" ] && [ -x "$pg_bin/initdb" ] && [ -x "$pg_bin/pg_ctl" ]; }

pg_test_needs() {
  local tool
  for tool in "$@"; do
    [ -x "$tool" ] || { echo "FAIL - $tool is not built"; exit 1; }
  done
  if ! pg_available; then
    echo "SKIP - PostgreSQL's server programs are not installed (scripts/setup.sh test installs them)"
    exit 0
  fi
  command -v psql > /dev/null || { echo "FAIL - psql is needed (scripts/setup.sh test)"; exit 1; }
}

# Runs a server program as the cluster's owner: postgres when we are root, else ourselves.
pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_ctl_run() {
  (without_inherited_fds pg_as_owner "$pg_bin/pg_ctl" -D "$pg_folder/data" -l "$pg_folder/server.log" -w -t 30 "$@")
}

pg_start() {
  pg_folder=$1
  mkdir -p "$pg_folder"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$pg_folder"
  pg_as_owner "$pg_bin/initdb" -D "$pg_folder/data" -U postgres -A trust -E UTF8 --no-locale \
    > "$pg_folder/initdb.log" 2>&1 || { cat "$pg_folder/initdb.log" >&2; return 1; }
  local tries
  for tries in 1 2 3 4 5; do
    # Below the ports the system gives outgoing connections (32768 up).
    pg_port=$((20000 + (RANDOM + $$ + tries * 7919) % 12000))
    (exec 3<> "/dev/tcp/127.0.0.1/$pg_port") 2> /dev/null && continue
    if pg_ctl_run -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pg_folder -c max_connections=200" \
      start > /dev/null 2>&1; then
      pg_uri="postgresql://postgres@127.0.0.1:$pg_port/postgres"
      return 0
    fi
  done
  cat "$pg_folder/server.log" >&2
  return 1
}

pg_start_study() {
  pg_start "$1" || { echo "FAIL - the PostgreSQL cluster would not start"; exit 1; }
  psql -q "$pg_uri" -c "CREATE DATABASE study" || { echo "FAIL - cannot make the database"; exit 1; }
  database="${pg_uri%/*}/study"
}
sql() { psql -X -q -A -t -v ON_ERROR_STOP=1 "$database" -c "$1"; }

pg_stop() {
  [ -n "$pg_folder" ] && [ -d "$pg_folder/data" ] || return 0
  pg_ctl_run -m immediate stop > /dev/null 2>&1 || true
}

pg_start_again() {
  pg_ctl_run -o "-c listen_addresses=127.0.0.1 -p $pg_port -k $pg_folder -c max_connections=200" \
    start > /dev/null 2>&1
}

pg_restart() {
  pg_ctl_run -m immediate stop > /dev/null 2>&1 || true
  pg_start_again
}
