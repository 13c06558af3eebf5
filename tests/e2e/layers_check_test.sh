#!/usr/bin/env bash
# The layering check itself: a tree of one file for each case, and whether the check lets its
# include pass. The verdicts follow the layer order platform -> symbols, stats, record -> ui ->
# settings -> testrun, analysis, report -> shell -> apps, and the host-header rules.
# Usage: layers_check_test.sh [BUILD_DIR]   (the build folder is not needed)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checker="$here/../../scripts/check_layers.sh"
source "$here/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file | its include line | verdict
cases=$(cat <<'TABLE'
src/ui/notice.h|#include "platform/platform.h"|passes
src/ui/notice.h|#include "ui/text_styles.h"|passes
src/ui/notice.h|#include "settings/settings.h"|crosses
src/symbols/symbols.cpp|#include "ui/notice.h"|crosses
src/record/chain.cpp|#include "symbols/symbols.h"|crosses
src/record/chain.cpp|#include "stats/binomial.h"|crosses
src/settings/settings.h|#include "ui/notice.h"|passes
src/analysis/summary_reader.cpp|#include "testrun/record_file.h"|crosses
src/report/tally.cpp|#include "analysis/summary_reader.h"|crosses
src/report/tally.cpp|#include "record/chain.h"|passes
src/testrun/test_run.cpp|#include "shell/menu.h"|crosses
src/shell/menu.cpp|#include "analysis/summary_screen.h"|passes
src/shell/menu.cpp|  #  include "testrun/test_run.h"|passes
src/platform/platform.cpp|#include "platform/sdl/sdl_host.h"|crosses
src/platform/platform.cpp|#include "symbols/symbols.h"|crosses
src/platform/script/script_host.cpp|#include "platform/png_writer.h"|passes
src/platform/script/script_host.cpp|#include "platform/sdl/sdl_keys.h"|crosses
src/platform/sdl/sdl_host.cpp|#include "platform/host.h"|passes
src/platform/sdl/sdl_host.cpp|#include "shell/program.h"|crosses
src/platform/sdl/sdl_host.cpp|#include <SDL.h>|passes
src/platform/sdl/sdl_host.cpp|#include <SDL2/SDL_audio.h>|passes
src/platform/platform.cpp|#include <SDL.h>|crosses
src/ui/notice.cpp|#include <SDL_keyboard.h>|crosses
src/platform/files.cpp|#include <unistd.h>|passes
src/platform/files.cpp|#include <fcntl.h>|passes
src/platform/files.cpp|#include <dirent.h>|passes
src/platform/process.cpp|#include <fcntl.h>|passes
src/platform/sdl/stop_requests.cpp|#include <unistd.h>|passes
src/platform/script/script_host.cpp|#include <fcntl.h>|crosses
src/platform/text_lines.cpp|#include <sys/stat.h>|crosses
src/platform/input_output_files.cpp|#include <dirent.h>|crosses
src/platform/web/web_host.cpp|#include <sys/file.h>|crosses
src/settings/settings_file.cpp|#include <fcntl.h>|crosses
src/testrun/record_file.cpp|#include <sys/stat.h>|crosses
src/analysis/record_file.cpp|#include <unistd.h>|crosses
src/shell/program.cpp|#include <sys/types.h>|passes
src/platform/web/web_host.cpp|#include <emscripten.h>|passes
src/platform/web/web_host.cpp|#include <emscripten/html5.h>|passes
src/platform/sdl/sdl_host.cpp|#include <emscripten.h>|crosses
src/shell/program.cpp|#include <emscripten.h>|crosses
apps/morvane_main.cpp|#include "platform/sdl/sdl_host.h"|passes
apps/morvane_main.cpp|#include <SDL.h>|crosses
src/gadgets/widget.cpp|#include <string>|crosses
src/ui/notice.cpp|#include "gadgets/widget.h"|crosses
src/ui/notice_test.cpp|#include "shell/menu.h"|passes
src/analysis/record_fixture_test.h|#include <unistd.h>|passes
TABLE
)

n=0
while IFS='|' read -r file include verdict; do
  n=$((n + 1))
  tree="$work/$n"
  mkdir -p "$tree/src" "$tree/apps" "$tree/$(dirname "$file")"
  printf '// fixture\n%s\n' "$include" >"$tree/$file"
  output=$(bash "$checker" "$tree" 2>&1)
  code=$?
  case "$verdict:$code" in
    passes:0) pass "$file: $include passes" ;;
    crosses:1)
      if grep -qE "^$file:(0|2): " <<<"$output"; then  # 0: the whole file
        pass "$file: $include crosses"
      else
        fail "$file: $include crosses, but the check named no line 2 of $file: $output"
      fi ;;
    *) fail "$file: $include (expected: $verdict) made the check exit $code: $output" ;;
  esac
done <<<"$cases"
finish
