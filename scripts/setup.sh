#!/usr/bin/env bash
# Installs the Debian packages the build (and, with "test", the test suite) needs, if missing.
set -euo pipefail

packages=(cmake make gcc g++ pkg-config libpng-dev libsdl2-dev hershey-fonts-data
          libcli11-dev nlohmann-json3-dev libboost-math-dev libcairo2-dev fonts-dejavu-core
          libsodium-dev libboost-dev libsqlite3-dev libpq-dev libssl-dev)
if [ "${1:-}" = "test" ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xdotool imagemagick sox util-linux
            clang libclang-rt-14-dev emscripten node-acorn chromium chromium-driver python3-selenium
            time e2fsprogs sqlite3 postgresql openssl curl)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# Several builds may set up at once: wait for another apt-get instead of failing on its lock.
lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${lock[@]}" update -q
$sudo apt-get "${lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
