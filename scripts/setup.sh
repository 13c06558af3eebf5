#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the test suite; with "web", the web
# edition; with "package", the web edition and the Debian package) needs, if missing.
set -euo pipefail

packages=(cmake make gcc g++ pkg-config libpng-dev libsdl2-dev hershey-fonts-data
          libcli11-dev nlohmann-json3-dev libboost-math-dev libcairo2-dev fonts-dejavu-core
          libsodium-dev libboost-dev libsqlite3-dev libpq-dev libssl-dev scdoc)
if [ "${1:-}" = "test" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool imagemagick sox util-linux
            clang libclang-rt-14-dev emscripten node-acorn chromium chromium-driver python3-selenium
            time e2fsprogs sqlite3 postgresql openssl curl tesseract-ocr tesseract-ocr-eng
            bash-completion appstream desktop-file-utils dpkg-dev file lintian man-db)
elif [ "${1:-}" = "web" ]; then
  packages+=(emscripten node-acorn)
elif [ "${1:-}" = "package" ]; then
  packages+=(emscripten node-acorn dpkg-dev file)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Several builds may set up at once: wait for another apt-get instead of failing on its lock.
lock=(-o DPkg::Lock::Timeout=600)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get "${lock[@]}" update -q
  $sudo apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# libsodium's browser build for the study's pages (make web copies it), at the version the lock
# file pins, installed with npm into third_party/web/node_modules; the pages fetch nothing else.
# Debian's npm, unless a node that brings its own is installed.
if [ "${1:-}" = "test" ] || [ "${1:-}" = "web" ] || [ "${1:-}" = "package" ]; then
  here="$(cd "$(dirname "$0")/.." && pwd)"
  if [ ! -f "$here/third_party/web/node_modules/libsodium-wrappers-sumo/package.json" ]; then
    command -v npm >/dev/null || $sudo apt-get "${lock[@]}" install -y -q --no-install-recommends npm
    npm ci --prefix "$here/third_party/web" --no-audit --no-fund
  fi
fi
