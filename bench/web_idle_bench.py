#!/usr/bin/python3
"""The web edition at rest: the CPU a headless Chromium spends while MORVANE's menu waits for a
key, beside an about:blank tab and an about:blank tab running what the page used to keep going
(an oscillator for ever at gain 0), all three measured together from the kernel's run times of
each browser's processes.

Usage: web_idle_bench.py [WEB_BUILD] [SECONDS]   (build-web and 60 by default; make web first)

Prints each browser's CPU seconds over the window, by process kind, and the page's ratio to the
blank tab beside the limit of 2; it asserts nothing. Needs chromium, chromium-driver and
python3-selenium (Debian's, under /usr/bin/python3).
"""

import http.server
import os
import shutil
import sys
import tempfile
import threading
import time
from functools import partial

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains

TICKS = os.sysconf("SC_CLK_TCK")

# What the page did before: a sound graph that never stops, silent.
SILENT_OSCILLATOR = """
const context = new AudioContext();
const oscillator = context.createOscillator();
const gain = context.createGain();
gain.gain.value = 0;
oscillator.connect(gain).connect(context.destination);
oscillator.start();
window.benchContext = context;
"""


def browser(work, name, flags=()):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless", "--disable-gpu", "--no-first-run", "--disable-sync",
                 "--disable-background-networking", "--disable-component-update",
                 "--user-data-dir=" + os.path.join(work, name), "--window-size=1366,768",
                 *flags]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def children():
    """Each process's parent, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as file:
                fields = file.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = int(fields[1])
        except OSError:
            continue
    return parents


def tree(root, parents):
    """`root`'s descendants, not `root` itself (chromedriver)."""
    found, frontier = [], [root]
    while frontier:
        pid = frontier.pop()
        for child, parent in parents.items():
            if parent == pid:
                found.append(child)
                frontier.append(child)
    return found


def kind(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as file:
            # Chromium's children write their arguments back as one line.
            arguments = file.read().replace(b"\0", b" ").decode(errors="replace").split()
    except OSError:
        return "gone"
    named = {}
    for text in arguments:
        if text.startswith("--type=") or text.startswith("--utility-sub-type="):
            key, value = text[2:].split("=", 1)
            named[key] = value
    if "type" not in named:
        return "browser"
    if named["type"] == "utility":
        return named.get("utility-sub-type", "utility").rsplit(".", 1)[-1]
    return named["type"]


def run_times(pids):
    """Each process's user and system time so far, in clock ticks."""
    times = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as file:
                fields = file.read().rsplit(")", 1)[1].split()
            times[pid] = int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return times


def main():
    web_build = sys.argv[1] if len(sys.argv) > 1 else "build-web"
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    if not os.path.isfile(os.path.join(web_build, "morvane.html")):
        sys.exit("%s/morvane.html is missing: build the web edition with make web" % web_build)

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), partial(Quiet, directory=web_build))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/morvane.html" % server.server_address[1]
    work = tempfile.mkdtemp(prefix="morvane-idle-")
    drivers = {}
    try:
        drivers["about:blank"] = browser(work, "blank")
        drivers["about:blank, silent oscillator"] = browser(
            work, "oscillator", ["--autoplay-policy=no-user-gesture-required"])
        drivers["MORVANE at the menu"] = browser(work, "page")
        drivers["about:blank"].get("about:blank")
        oscillator = drivers["about:blank, silent oscillator"]
        oscillator.get("about:blank")
        oscillator.execute_script(SILENT_OSCILLATOR)
        page = drivers["MORVANE at the menu"]
        page.get(url)
        # A key while the cards are dealt, so that the tune plays and the sound graph is made;
        # it answers the title at once after the tune; then the menu waits.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and page.execute_script(
                "return document.getElementById('screen').hidden"):
            time.sleep(0.1)
        ActionChains(page).send_keys(" ").perform()
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and page.execute_script(
                "return Module.page.keyWaits() < 2 || !Module.page.waitingForKey()"):
            time.sleep(0.2)
        sound = page.execute_script("return Module.page.sound()")
        state = oscillator.execute_script("return window.benchContext.state")
        print("page at the menu: sound graph %s, %d of the tune's %d tones heard; "
              "the oscillator tab's graph %s" % (sound["state"], sound["heard"], sound["asked"],
                                                 state))
        time.sleep(10)  # the menu settles: the first start's files are stored

        roots = {name: driver.service.process.pid for name, driver in drivers.items()}
        parents = children()
        members = {name: tree(root, parents) for name, root in roots.items()}
        before = {name: run_times(pids) for name, pids in members.items()}
        started = time.monotonic()
        time.sleep(seconds)
        parents = children()
        members = {name: tree(root, parents) for name, root in roots.items()}
        after = {name: run_times(pids) for name, pids in members.items()}
        elapsed = time.monotonic() - started

        print("CPU over %.1f s, all three at once (seconds; per process kind):" % elapsed)
        totals = {}
        for name in drivers:
            kinds = {}
            for pid, ticks in after[name].items():
                used = (ticks - before[name].get(pid, 0)) / TICKS
                kinds[kind(pid)] = kinds.get(kind(pid), 0.0) + used
            totals[name] = sum(kinds.values())
            parts = ", ".join("%s %.2f" % (k, v) for k, v in sorted(kinds.items()) if v > 0)
            print("  %-32s %6.2f s  %5.2f %% of a core   (%s)" % (
                name, totals[name], 100 * totals[name] / elapsed, parts or "nothing"))
        blank = totals["about:blank"]
        for name in ["MORVANE at the menu", "about:blank, silent oscillator"]:
            ratio = totals[name] / blank if blank > 0 else float("inf")
            print("  %-32s %6.2fx about:blank (limit for the page: 2x)" % (name, ratio))
    finally:
        for driver in drivers.values():
            driver.quit()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
