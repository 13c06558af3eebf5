#!/usr/bin/env bash
# The includes under src/ run one way: each folder includes only the folders of the layers below
# it, never one beside it, and the headers of a host stay in that host's folder.
#   platform  ->  symbols, stats, record  ->  ui  ->  settings  ->  testrun, analysis, report
#   ->  shell  ->  apps/
# Inside platform/ the hosts (sdl/, script/, web/) build on platform/ and on nothing else; the
# rest of platform/ includes none of them. The POSIX file headers belong to platform/files.cpp.
# Tests are left out: they may reach any layer.
# Usage: check_layers.sh [ROOT]   (prints each include that crosses, exits 1 if any does)
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

# The layer of each folder: a file may include its own folder and folders of a lower layer.
declare -A layer=(
  [platform]=0
  [symbols]=1 [stats]=1 [record]=1
  [ui]=2
  [settings]=3
  [testrun]=4 [analysis]=4 [report]=4
  [shell]=5
  [apps]=6)
hosts="sdl script web"

# The folder a path belongs to: "platform/sdl" for a host, else the first folder under src/.
folder_of() {
  local path=$1 first rest
  first=${path%%/*}
  rest=${path#*/}
  if [ "$first" = platform ] && [ "$rest" != "$path" ]; then
    local sub=${rest%%/*}
    if [ "$sub" != "$rest" ] && [[ " $hosts " == *" $sub "* ]]; then
      echo "platform/$sub"
      return
    fi
  fi
  echo "$first"
}

crossings=0
cross() {
  echo "$1:$2: $3"
  crossings=$((crossings + 1))
}

while IFS= read -r file; do
  case $file in
    src/*) own=$(folder_of "${file#src/}") ;;
    apps/*) own=apps ;;
  esac
  own_top=${own%%/*}
  if [ -z "${layer[$own_top]+set}" ]; then
    cross "$file" 0 "folder '$own_top' has no layer (add it to scripts/check_layers.sh)"
    continue
  fi
  while IFS=: read -r line text; do
    if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      [[ $target == */* ]] || continue  # a header generated beside the file
      their=$(folder_of "$target")
      their_top=${their%%/*}
      if [ -z "${layer[$their_top]+set}" ]; then
        cross "$file" "$line" "includes \"$target\" from a folder without a layer"
      elif [ "$their" = "$own" ] || [ "$own" = apps ]; then
        :
      elif [[ $their == platform/* ]]; then
        cross "$file" "$line" "includes the host header \"$target\" (only that host and apps/ may)"
      elif [ "$own_top" = "$their_top" ]; then
        :  # a host including the rest of platform/
      elif [ "${layer[$their_top]}" -ge "${layer[$own_top]}" ]; then
        cross "$file" "$line" "includes \"$target\": $their_top is not below $own_top"
      fi
    elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
      target=${BASH_REMATCH[1]}
      case $target in
        SDL.h | SDL_*.h | SDL2/*)
          [ "$own" = platform/sdl ] || cross "$file" "$line" "includes <$target> outside platform/sdl/" ;;
        emscripten.h | emscripten/*)
          [ "$own" = platform/web ] || cross "$file" "$line" "includes <$target> outside platform/web/" ;;
        fcntl.h | sys/stat.h | sys/file.h | dirent.h)
          # Files are opened, locked and listed in one place; process.cpp only sets up the
          # standard descriptors.
          case $file in
            src/platform/files.cpp | src/platform/process.cpp) ;;
            *) cross "$file" "$line" "includes <$target> outside platform/files.cpp" ;;
          esac ;;
        unistd.h)
          [ "$own_top" = platform ] || cross "$file" "$line" "includes <$target> outside platform/" ;;
      esac
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(find src apps -type f \( -name '*.h' -o -name '*.cpp' \) ! -name '*_test.cpp' ! -name '*_test.h' | sort)

if [ "$crossings" -gt 0 ]; then
  echo "FAIL - $crossings include(s) cross the layers"
  exit 1
fi
echo "ok - every include under src/ and apps/ runs down the layers"
