#!/usr/bin/env bash
# Every source under src/ and tests/{unit,support}/ is named in cmake/sources.cmake, so that no
# file, a test least of all, is left out of the build unnoticed.
# Usage: check_sources_listed.sh [ROOT]   (prints each unlisted file, exits 1 if any)
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
lists=cmake/sources.cmake
unlisted=0
while IFS= read -r file; do
  if ! grep -qE "^[[:space:]]*$file\)?[[:space:]]*(#.*)?$" "$lists"; then
    echo "$file: not in any list of $lists"
    unlisted=$((unlisted + 1))
  fi
done < <(find src tests/unit tests/support -type f -name '*.cpp' | sort)
if [ "$unlisted" -gt 0 ]; then
  echo "FAIL - $unlisted source(s) in no list"
  exit 1
fi
echo "ok - every source is in a list of $lists"
