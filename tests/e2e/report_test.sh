#!/usr/bin/env bash
# morvane-report from the outside: over files the program itself wrote, every format read back
# by independent readers (JSON against the contract, CSV by Python's csv, PNG by ImageMagick,
# SVG by an XML parser), the summary screen's own figures, and bad inputs and arguments.
set -euo pipefail
exec /usr/bin/python3 "$(dirname "$0")/report_check.py" "$(cd "$1" && pwd)"
