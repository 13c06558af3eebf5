#!/usr/bin/env bash
# The bash completion of morvane-report and morvane-server: after "-" it offers exactly the
# options the command's --help names, and after an option with fixed values, those values.
# Usage: completion_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1
build=$2
source "$source_dir/tests/e2e/lib.sh"
completion=/usr/share/bash-completion/bash_completion
if [ ! -f "$completion" ]; then
  echo "SKIP: bash-completion is not installed (the set-up installs it)"
  exit 0
fi
source "$completion"
work=$(mktemp -d /tmp/morvane-completion.XXXXXX)
trap 'rm -rf "$work"' EXIT

# complete_line WORDS...: what the command's completion offers for its last word, sorted.
complete_line() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local function
  function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
# The long options of the command's help (and of the further helps given as commands): the
# words that start an indented line with a dash, up to the first that does not.
help_options() {
  local command=$1
  shift
  { "$build/$command" --help; for extra in "$@"; do $extra; done; } |
    grep -E '^ {1,6}-' |
    awk '{ gsub(",", " "); for (i = 1; i <= NF && $i ~ /^-/; i++) if ($i ~ /^--/) print $i }' |
    sort -u
}

for command in morvane-report morvane-server; do
  source "$source_dir/packaging/completion/$command"
  extra=()
  [ "$command" = morvane-report ] && extra=("$build/morvane-report --study x --help")
  help_options "$command" "${extra[@]}" >"$work/help"
  complete_line "$command" -- >"$work/offered"
  if diff "$work/help" "$work/offered" >"$work/diff"; then
    pass "$command: '--' offers the $(wc -l <"$work/help") options of --help"
  else
    fail "$command: '--' and --help differ (< help, > completion):"; cat "$work/diff"
  fi
done

cases=(
  "morvane-report --format |csv html json text"
  "morvane-report --chart-kind r|runs"
  "morvane-report --type |C P all"
  "morvane-report --str|--strict"
  "morvane-server --pl|--plan"
  "morvane-server --database |postgresql://"
)
for case in "${cases[@]}"; do
  line=${case%%|*}
  expected=${case#*|}
  read -r -a words <<<"$line"
  [[ $line == *" " ]] && words+=("")
  offered=$(complete_line "${words[@]}" | paste -sd ' ')
  check "'$line' offers: $expected" [ "$offered" = "$expected" ]
done

# Files: a record file is offered for an input, a folder for --data.
mkdir -p "$work/files/study"
touch "$work/files/NONAME.ESP" "$work/files/notes.txt"
cd "$work/files"
offered=$(complete_line morvane-report "" | paste -sd ' ')
check "an input offers record files and folders: '$offered'" [ "$offered" = "NONAME.ESP study" ]
offered=$(complete_line morvane-server --data "" | paste -sd ' ')
check "--data offers folders only: '$offered'" [ "$offered" = "study" ]
finish
