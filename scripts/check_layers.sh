#!/usr/bin/env bash
# The includes under src/ and apps/ follow one graph: each folder names the folders it may
# include (docs/architecture.md draws the same graph), and a folder may always include itself.
# System headers of one concern stay in its folder: SDL in hosts/sdl/, emscripten in hosts/web/,
# the POSIX file headers in files/files.cpp (and process/process.cpp for the standard
# descriptors). Tests are left out: they may reach any folder.
# Usage: check_layers.sh [ROOT]   (prints each include off the graph, exits 1 if any is)
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

# Folder -> the folders its files may include. "*" for the mains, which put the parts together.
declare -A may=(
  [files]=""
  [process]=""
  [machine]=""
  [stats]=""
  [symbols]="machine"
  [record]="files"
  [ui]="machine symbols"
  [settings]="machine symbols ui record files"
  [testrun]="machine symbols ui settings record stats files"
  [analysis]="machine symbols ui settings record stats files"
  [report]="record stats files"
  [study]="record report stats files"
  [store]="study record files"
  [server]="study store record report files"
  [audit]="study report record participant files"
  [shell]="machine symbols ui settings testrun analysis record files"
  [participant]="machine symbols settings testrun record study files"
  [hosts/sdl]="machine files"
  [hosts/script]="machine files"
  [hosts/web]="machine files testrun settings record symbols"
  [apps]="*")

# The folder a path belongs to: "hosts/sdl" for a host, else the first folder under src/.
folder_of() {
  local path=$1 first rest
  first=${path%%/*}
  rest=${path#*/}
  if [ "$first" = hosts ] && [[ $rest == */* ]]; then
    echo "hosts/${rest%%/*}"
    return
  fi
  echo "$first"
}

crossings=0
cross() {
  echo "$1:$2: $3"
  crossings=$((crossings + 1))
}

allowed() {  # allowed OWN THEIR
  [ "$1" = "$2" ] && return 0
  local list=" ${may[$1]} "
  [[ $list == " * " || $list == *" $2 "* ]]
}

while IFS= read -r file; do
  case $file in
    src/*) own=$(folder_of "${file#src/}") ;;
    apps/*) own=apps ;;
  esac
  if [ -z "${may[$own]+set}" ]; then
    cross "$file" 0 "folder '$own' is not in the graph (add it to scripts/check_layers.sh)"
    continue
  fi
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      [[ $target == */* ]] || continue  # a header generated beside the file
      their=$(folder_of "$target")
      if [ -z "${may[$their]+set}" ]; then
        cross "$file" "$line" "includes \"$target\" from a folder not in the graph"
      elif ! allowed "$own" "$their"; then
        cross "$file" "$line" "includes \"$target\": $own may not include $their"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      target=${BASH_REMATCH[1]}
      case $target in
        SDL.h | SDL_*.h | SDL2/*)
          [ "$own" = hosts/sdl ] || cross "$file" "$line" "includes <$target> outside hosts/sdl/" ;;
        emscripten.h | emscripten/*)
          [ "$own" = hosts/web ] || cross "$file" "$line" "includes <$target> outside hosts/web/" ;;
        fcntl.h | sys/stat.h | sys/file.h | dirent.h)
          # Files are opened, locked and listed in one place; process.cpp only sets up the
          # standard descriptors.
          case $file in
            src/files/files.cpp | src/process/process.cpp) ;;
            *) cross "$file" "$line" "includes <$target> outside files/files.cpp" ;;
          esac ;;
        unistd.h)
          case $own in
            files | process | hosts/*) ;;
            *) cross "$file" "$line" "includes <$target> outside files/, process/ and the hosts" ;;
          esac ;;
      esac
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find src apps -type f \( -name '*.h' -o -name '*.cpp' \) ! -name '*_test.cpp' ! -name '*_test.h' | sort)

if [ "$crossings" -gt 0 ]; then
  echo "FAIL - $crossings include(s) off the graph"
  exit 1
fi
echo "ok - every include under src/ and apps/ follows the graph"
