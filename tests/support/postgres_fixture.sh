#!/usr/bin/env bash
# CTest's fixture for the PostgreSQL store tests: "start FOLDER" starts a private cluster there
# and writes its URI to FOLDER/uri; "stop FOLDER" stops it and removes the folder. Without the
# server's programs, start writes no URI and the PostgreSQL cases skip, saying so.
set -euo pipefail
action=${1:?usage: postgres_fixture.sh start|stop FOLDER}
folder=${2:?usage: postgres_fixture.sh start|stop FOLDER}
source "$(cd "$(dirname "$0")" && pwd)/postgres_cluster.sh"

stop_left_over() {
  if [ -d "$folder/cluster/data" ]; then
    pg_folder="$folder/cluster"
    pg_stop
  fi
  rm -rf "$folder"
}

case $action in
  start)
    stop_left_over
    mkdir -p "$folder"
    if ! pg_available; then
      echo "PostgreSQL's server programs are not installed: the PostgreSQL cases will skip"
      exit 0
    fi
    pg_start "$folder/cluster"
    echo "$pg_uri" > "$folder/uri"
    echo "PostgreSQL for the store tests: $pg_uri"
    ;;
  stop) stop_left_over ;;
  *) echo "usage: postgres_fixture.sh start|stop FOLDER" >&2; exit 1 ;;
esac
