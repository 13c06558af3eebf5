#!/usr/bin/env bash
# The layering check itself: a tree of one file for each case, and whether the check lets its
# include pass. The verdicts follow the graph of scripts/check_layers.sh (each folder and the
# folders it may include) and the rules for system headers.
# Usage: layers_check_test.sh [BUILD_DIR]   (the build folder is not needed)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checker="$here/../../scripts/check_layers.sh"
source "$here/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file | its include line | verdict
cases=$(cat <<'TABLE'
src/ui/notice.h|#include "machine/platform.h"|passes
src/ui/notice.h|#include "ui/text_styles.h"|passes
src/ui/notice.h|#include "settings/settings.h"|crosses
src/symbols/symbols.cpp|#include "ui/notice.h"|crosses
src/record/chain.cpp|#include "files/files.h"|passes
src/record/chain.cpp|#include "machine/platform.h"|crosses
src/record/chain.cpp|#include "symbols/symbols.h"|crosses
src/record/chain.cpp|#include "stats/binomial.h"|crosses
src/files/files.cpp|#include "record/trial_record.h"|crosses
src/files/files.cpp|#include "machine/platform.h"|crosses
src/settings/settings.h|#include "ui/notice.h"|passes
src/analysis/summary_reader.cpp|#include "testrun/record_file.h"|crosses
src/report/tally.cpp|#include "analysis/summary_reader.h"|crosses
src/report/tally.cpp|#include "record/chain.h"|passes
src/report/tally.cpp|#include "stats/binomial.h"|passes
src/report/tally.cpp|#include "ui/notice.h"|crosses
src/report/tally.cpp|#include "settings/settings_file.h"|crosses
src/report/tally.cpp|#include "machine/platform.h"|crosses
src/testrun/test_run.cpp|#include "shell/menu.h"|crosses
src/shell/menu.cpp|#include "analysis/summary_screen.h"|passes
src/shell/menu.cpp|  #  include "testrun/test_run.h"|passes
src/shell/menu.cpp|#include "report/tally.h"|crosses
src/machine/platform.cpp|#include "hosts/sdl/sdl_host.h"|crosses
src/machine/platform.cpp|#include "symbols/symbols.h"|crosses
src/machine/platform.cpp|#include "files/files.h"|crosses
src/hosts/script/script_host.cpp|#include "hosts/script/png_writer.h"|passes
src/hosts/script/script_host.cpp|#include "files/files.h"|passes
src/hosts/script/script_host.cpp|#include "hosts/sdl/sdl_keys.h"|crosses
src/hosts/script/script_host.cpp|#include "record/trial_record.h"|crosses
src/hosts/sdl/sdl_host.cpp|#include "machine/host.h"|passes
src/hosts/sdl/sdl_host.cpp|#include "shell/program.h"|crosses
src/hosts/sdl/sdl_host.cpp|#include <SDL.h>|passes
src/hosts/sdl/sdl_host.cpp|#include <SDL2/SDL_audio.h>|passes
src/machine/platform.cpp|#include <SDL.h>|crosses
src/ui/notice.cpp|#include <SDL_keyboard.h>|crosses
src/files/files.cpp|#include <unistd.h>|passes
src/files/files.cpp|#include <fcntl.h>|passes
src/files/files.cpp|#include <dirent.h>|passes
src/process/process.cpp|#include <fcntl.h>|passes
src/hosts/sdl/stop_requests.cpp|#include <unistd.h>|passes
src/hosts/script/script_host.cpp|#include <fcntl.h>|crosses
src/files/memory_file_system.cpp|#include <sys/stat.h>|crosses
src/report/input_output_files.cpp|#include <dirent.h>|crosses
src/hosts/web/web_host.cpp|#include <sys/file.h>|crosses
src/settings/settings_file.cpp|#include <fcntl.h>|crosses
src/record/record_file.cpp|#include <unistd.h>|crosses
src/analysis/record_file.cpp|#include <unistd.h>|crosses
src/machine/platform.cpp|#include <unistd.h>|crosses
src/shell/program.cpp|#include <sys/types.h>|passes
src/hosts/web/web_host.cpp|#include <emscripten.h>|passes
src/hosts/web/web_host.cpp|#include <emscripten/html5.h>|passes
src/hosts/sdl/sdl_host.cpp|#include <emscripten.h>|crosses
src/shell/program.cpp|#include <emscripten.h>|crosses
apps/morvane_main.cpp|#include "hosts/sdl/sdl_host.h"|passes
apps/morvane_main.cpp|#include <SDL.h>|crosses
src/gadgets/widget.cpp|#include <string>|crosses
src/ui/notice.cpp|#include "gadgets/widget.h"|crosses
src/hosts/other/thing.cpp|#include <string>|crosses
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
