#!/usr/bin/env bash
# Where the window program keeps its files: with --user-data (as the desktop's menu starts it)
# in $XDG_DATA_HOME/morvane or ~/.local/share/morvane, made when missing, whatever folder it is
# started in; without it in the folder it is started in, as always. Also its --help, --version
# and refusals. Usage: user_data_test.sh BUILD_DIR (the folder checks need Xvfb; skipped without).
set -euo pipefail

build=$(cd "${1:?usage: user_data_test.sh BUILD_DIR}" && pwd)
morvane=$build/morvane
if [ ! -x "$morvane" ]; then
  echo "SKIP: $morvane was not built (MORVANE_WINDOW is off)"
  exit 0
fi

source "$(dirname "$0")/lib.sh"
make_work user-data

# --- The command line, before any window. -------------------------------------------------
code=0; out=$("$morvane" --version) || code=$?
check "--version: exit 0" [ "$code" = 0 ]
version=$(sed -n 's/^project(morvane VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
check "--version prints the build's version ($version)" [ "$out" = "morvane $version" ]
code=0; out=$("$morvane" --help) || code=$?
check "--help: exit 0 and names --user-data" [ "$code" = 0 ] && [[ $out == *--user-data* ]]
for bad in --user-dat data "--user-data --user-data"; do
  code=0
  # shellcheck disable=SC2086
  (cd "$work" && "$morvane" $bad >/dev/null 2>"$work/err") || code=$?
  check "refuses '$bad' with exit 2 and the usage" [ "$code" = 2 ] && grep -q '^usage: morvane' "$work/err"
done
[ -z "$(ls -A "$work" | grep -v '^err$')" ] && pass "a refused start makes no file" ||
  fail "a refused start made files"

for tool in Xvfb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: the folder checks need $tool (the test set-up installs xvfb)"
    finish
    exit 0
  fi
done
start_xvfb 800x600x24

# start_in FOLDER ENV... -- ARGS...: starts the program in FOLDER; its pid in program_pid.
start_in() {
  local folder=$1
  shift
  local environment=()
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  shift
  (cd "$folder" && exec env "${environment[@]}" SDL_AUDIODRIVER=dummy "$morvane" "$@" \
     >"$work/out" 2>"$work/err") &
  program_pid=$!
}
stop() {
  kill "$program_pid" 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  program_pid=""
}

# Each case: what, the environment, the arguments, where ESPPARAM.DAT must appear.
# The program writes its settings at its first start, before the title screen's first key.
cases=(
  "--user-data, XDG_DATA_HOME unset|-u XDG_DATA_HOME HOME=$work/home1|--user-data|$work/home1/.local/share/morvane"
  "--user-data, XDG_DATA_HOME set|HOME=$work/home2 XDG_DATA_HOME=$work/xdg/data|--user-data|$work/xdg/data/morvane"
  "--user-data, XDG_DATA_HOME relative|HOME=$work/home3 XDG_DATA_HOME=relative|--user-data|$work/home3/.local/share/morvane"
  "no option: the folder it starts in|HOME=$work/home4||$work/start4"
)
index=0
for case in "${cases[@]}"; do
  IFS='|' read -r what environment arguments expected <<<"$case"
  index=$((index + 1))
  start=$work/start$index
  mkdir -p "$start" "$work/home$index"
  read -r -a env_words <<<"$environment"
  read -r -a arg_words <<<"$arguments"
  start_in "$start" "${env_words[@]}" -- "${arg_words[@]}"
  settings_made() { [ -s "$expected/ESPPARAM.DAT" ]; }
  if wait_for 20 settings_made; then
    pass "$what: ESPPARAM.DAT in ${expected#"$work"/}"
  else
    fail "$what: no ESPPARAM.DAT in ${expected#"$work"/}"; tail -n 5 "$work/err" || true
  fi
  stop
  if [ "$expected" != "$start" ]; then
    [ -z "$(ls -A "$start")" ] && pass "$what: nothing in the folder it was started in" ||
      fail "$what: files in the folder it was started in: $(ls -A "$start")"
    mode=$(stat -c %a "$expected" 2>/dev/null || true)
    check "$what: the folder it made is private (mode $mode)" [ "$mode" = 700 ]
  fi
done

# A plain file where the data folder should be: a message, exit 1, no window.
mkdir -p "$work/home5/.local/share"
echo x >"$work/home5/.local/share/morvane"
code=0
(cd "$work" && env -u XDG_DATA_HOME HOME="$work/home5" "$morvane" --user-data >/dev/null \
   2>"$work/err") || code=$?
check "a file in the data folder's place: exit 1" [ "$code" = 1 ]
check "... naming the folder" grep -q "cannot make or enter the folder $work/home5/.local/share/morvane" "$work/err"
code=0
(cd "$work" && env -u HOME -u XDG_DATA_HOME "$morvane" --user-data >/dev/null 2>"$work/err") || code=$?
check "no HOME and no XDG_DATA_HOME: exit 1 with the reason" [ "$code" = 1 ] && grep -q 'needs HOME' "$work/err"

finish
