#!/usr/bin/env bash
# Crash soak: the SIGKILL test of tests/e2e/crash_kill_test.sh with many more kills, and the
# time it took; its figures are the ones README.md quotes under "Reliability".
# Usage: bench/crash_soak.sh [BUILD_DIR [KILLS [SEED]]]   (defaults: build, 300 kills, seed 1)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
kills=${2:-300}
seed=${3:-1}
[ -x "$build/morvane-script" ] || { echo "no $build/morvane-script: run make build first"; exit 1; }

start=$(date +%s)
bash "$here/../tests/e2e/crash_kill_test.sh" "$build" "$kills" "$seed"
echo "crash soak: $kills kills, seed $seed, $(( $(date +%s) - start )) s"
