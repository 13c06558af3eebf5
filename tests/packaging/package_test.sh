#!/usr/bin/env bash
# The Debian package: built by CPack, free of lintian errors, and installed, run and removed
# with apt-get like any package. Usage: package_test.sh build|lintian|install BUILD_DIR
#   build    makes BUILD_DIR/package/morvane_*.deb
#   lintian  runs lintian on it; any error fails
#   install  (root only: it changes the machine) installs it with apt-get, runs the installed
#            commands, removes it, and leaves the machine as it found it whatever fails
set -uo pipefail
step=$1
build=$(cd "$2" && pwd)
source "$(dirname "$0")/../e2e/lib.sh"
package_dir=$build/package

the_deb() { ls "$package_dir"/morvane_*.deb 2>/dev/null | head -n 1; }

case $step in
build)
  rm -f "$package_dir"/morvane_*.deb
  (cd "$build" && cpack --config CPackConfig.cmake >"$build/cpack.log" 2>&1) ||
    { echo "FAIL - cpack:"; tail -n 30 "$build/cpack.log"; exit 1; }
  deb=$(the_deb)
  check "cpack made $(basename "${deb:-nothing}")" [ -n "$deb" ]
  [ -n "$deb" ] || exit 1
  depends=$(dpkg-deb -f "$deb" Depends)
  check "its dependencies come from the programs' libraries: $depends" \
    grep -q 'libcairo2' <<<"$depends"
  contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
  for path in ./usr/bin/morvane-report ./usr/bin/morvane-server ./usr/bin/morvane-script \
              ./usr/share/man/man1/morvane-report.1.gz ./usr/share/doc/morvane/copyright \
              ./usr/share/icons/hicolor/scalable/apps/morvane.svg \
              ./usr/share/bash-completion/completions/morvane-server; do
    check "it holds $path" grep -qx -- "$path" <<<"$contents"
  done
  ;;
lintian)
  if ! command -v lintian >/dev/null; then
    echo "SKIP: lintian is not installed (the test set-up installs it)"
    exit 0
  fi
  deb=$(the_deb)
  [ -n "$deb" ] || { echo "FAIL - no package in $package_dir (the build step makes it)"; exit 1; }
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$build/lintian.log" 2>&1
  code=$?
  cat "$build/lintian.log"
  check "lintian: no errors ($(grep -c '^E:' "$build/lintian.log") errors, $(grep -c '^W:' "$build/lintian.log") warnings)" [ "$code" = 0 ]
  ;;
install)
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: installing the package changes the machine and needs root; run as root to test it"
    exit 0
  fi
  deb=$(the_deb)
  [ -n "$deb" ] || { echo "FAIL - no package in $package_dir (the build step makes it)"; exit 1; }
  # One install at a time on this machine, whichever build's test it is.
  exec 9>/tmp/morvane-package-test.lock
  flock 9
  if dpkg-query -W -f='${Status}' morvane 2>/dev/null | grep -q 'install ok installed'; then
    echo "SKIP: a morvane package is installed already; this test would replace and remove it"
    exit 0
  fi
  work=$(mktemp -d /tmp/morvane-package.XXXXXX)
  chmod 755 "$work"
  server_pid=""
  apt_options=(-o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)
  cleanup() {
    set +e
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    if dpkg-query -W -f='${Status}' morvane 2>/dev/null | grep -q 'install ok installed'; then
      DEBIAN_FRONTEND=noninteractive apt-get "${apt_options[@]}" purge morvane >/dev/null 2>&1
    fi
    rm -rf "$work"
  }
  trap cleanup EXIT
  trap 'exit 143' TERM INT
  cp "$deb" "$work/"
  export DEBIAN_FRONTEND=noninteractive
  if ! (cd "$work" && apt-get "${apt_options[@]}" install "./$(basename "$deb")") >"$work/apt.log" 2>&1; then
    echo "FAIL - apt-get install:"; tail -n 20 "$work/apt.log"; exit 1
  fi
  pass "apt-get install ./$(basename "$deb")"
  version=$(dpkg-deb -f "$deb" Version)
  out=$(/usr/bin/morvane-report --version)
  check "morvane-report --version: $out" [ "$out" = "morvane-report $version (JSON schema 1)" ]
  for command in morvane-server morvane-script; do
    check "$command --version names $version" grep -q " $version" <<<"$(/usr/bin/$command --version)"
  done
  check "man finds morvane-report" sh -c 'man -w morvane-report | grep -q /usr/share/man/man1/morvane-report.1.gz'

  # A scripted session with the installed runner, and the installed report over its record.
  mkdir "$work/session"
  keys="x T{wait:900}1{wait:700}2{wait:800}3{wait:600}4{wait:900}5Q"
  keys=${keys// /}
  (cd "$work/session" && /usr/bin/morvane-script --keys "${keys}Q" --seed 7 >/dev/null 2>&1)
  code=$?
  check "a scripted session of five trials ends with exit 0 (was $code)" [ "$code" = 0 ]
  check "... and records five lines" [ "$(wc -l <"$work/session/NONAME.ESP" 2>/dev/null)" = 5 ]
  trials=$(/usr/bin/morvane-report --format json "$work/session/NONAME.ESP" |
           /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["total"]["trials"])')
  check "morvane-report counts its 5 trials ($trials)" [ "$trials" = 5 ]

  # The installed server finds the study's pages in /usr/share/morvane/study, when packaged.
  if [ -f /usr/share/morvane/study/index.html ]; then
    port=$((20000 + RANDOM % 10000))
    cp "$(dirname "$0")/../../examples/study_plan.json" "$work/plan.json"
    mkdir -p "$work/study"
    /usr/bin/morvane-server --plan "$work/plan.json" --data "$work/study" --listen "127.0.0.1:$port" \
      >"$work/server.out" 2>&1 </dev/null &
    server_pid=$!
    serving() { grep -q '^participants: ' "$work/server.out"; }
    if wait_for 15 serving; then
      curl -s -o "$work/page.html" "http://127.0.0.1:$port/"
      check "the installed server serves the study's page from /usr/share/morvane/study" \
        cmp -s "$work/page.html" /usr/share/morvane/study/index.html
    else
      fail "the installed server did not start: $(cat "$work/server.out")"
    fi
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=""
  else
    echo "note: the package holds no web edition (make web before packaging adds it)"
  fi

  if apt-get "${apt_options[@]}" purge morvane >"$work/apt.log" 2>&1; then
    pass "apt-get purge morvane"
  else
    fail "apt-get purge morvane:"; tail -n 20 "$work/apt.log"
  fi
  check "no morvane command is left" [ ! -e /usr/bin/morvane-report ] && [ ! -e /usr/bin/morvane-script ]
  check "no file of the package is left" [ ! -e /usr/share/morvane ] && [ ! -e /usr/share/doc/morvane ]
  ;;
*)
  echo "usage: package_test.sh build|lintian|install BUILD_DIR"
  exit 2
  ;;
esac
finish
