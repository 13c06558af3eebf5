#!/usr/bin/python3
"""Each command's manual page, as the build made it, names the options its --help names, and
no other. Usage: man_pages_test.py BUILD_DIR"""
import re
import subprocess
import sys
from pathlib import Path

build = Path(sys.argv[1])
# Each command and the ways of asking it for help whose options together make its options.
COMMANDS = {
    "morvane": [["--help"]],
    "morvane-report": [["--help"], ["--study", "x", "--help"]],
    "morvane-server": [["--help"]],
    "morvane-script": [["--help"]],
}
OPTION = re.compile(r"(?<![\w-])--?[A-Za-z][\w-]*")


def help_options(command, asks):
    options = set()
    for ask in asks:
        done = subprocess.run([str(build / command)] + ask, capture_output=True, text=True,
                              timeout=30)
        if done.returncode != 0:
            raise SystemExit(f"FAIL - {command} {' '.join(ask)}: exit {done.returncode}")
        for line in done.stdout.splitlines():
            # An option's line starts indented with the option; its text follows a gap.
            # The words that start it with a dash, up to the first that does not.
            if re.match(r"^ {1,6}-", line):
                for word in line.replace(",", " ").split():
                    if not word.startswith("-"):
                        break
                    options.update(OPTION.findall(word))
    return options


def page_options(page):
    """The options the page's OPTIONS section lists as its terms (bold, as scdoc sets them)."""
    text = page.read_text()
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", text, re.S | re.M)
    if not section:
        raise SystemExit(f"FAIL - {page} has no OPTIONS section")
    options = set()
    for line in section.group(1).splitlines():
        if line.startswith(r"\fB-"):
            for term in re.findall(r"\\fB(.*?)\\fR", line):
                options.update(OPTION.findall(term.replace(r"\-", "-")))
    return options


failures = 0
for command, asks in COMMANDS.items():
    binary = build / command
    if not binary.exists():
        print(f"skip - {command} was not built")
        continue
    page = build / "man" / f"{command}.1"
    if not page.exists():
        print(f"FAIL - {page} was not built")
        failures += 1
        continue
    in_help, in_page = help_options(command, asks), page_options(page)
    if in_help == in_page and in_help:
        print(f"ok   - {command}: the page and --help name the same {len(in_help)} options")
    else:
        failures += 1
        print(f"FAIL - {command}: only in --help: {sorted(in_help - in_page)}; "
              f"only in the page: {sorted(in_page - in_help)}")
sys.exit(1 if failures else 0)
