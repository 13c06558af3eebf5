#!/usr/bin/env bash
# The HTML report opened in a real headless browser (Debian's chromium through chromedriver):
# no console errors, no network requests, and the three charts drawn at a non-zero size.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/report_html_check.py" "$(cd "$1" && pwd)"
