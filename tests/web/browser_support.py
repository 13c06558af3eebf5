"""What the browser tests share: a line for each check with the count of failed ones, a wait
that polls, timers that run at once, and headless Chromium driven through chromedriver with a
fresh profile."""

import os
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# The page's timers at once, its steady clock (performance.now) moved by each one's length; put
# into the page before any of its scripts runs.
FAST_TIMERS = """
(() => {
  let now = 0;
  performance.now = () => now;
  const realSetTimeout = window.setTimeout.bind(window);
  window.setTimeout = (callback, ms, ...rest) => {
    now += Math.max(0, Number(ms) || 0);
    return realSetTimeout(callback, 0, ...rest);
  };
})();
"""

failures = 0


def check(condition, what):
    """Prints an ok or FAIL line for `what`, counts a failure; returns `condition`."""
    global failures
    print(("ok   - " if condition else "FAIL - ") + what, flush=True)
    if not condition:
        failures += 1
    return condition


def wait_for(seconds, probe):
    """Calls `probe` every 50 ms until it gives a true value, for `seconds` at most; the last
    value it gave."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    return probe()


def chromium_options(profile, window_size, extra_flags=()):
    """Headless Chromium's options: its profile in folder `profile`, a window of `window_size`
    ("WIDTH,HEIGHT"), the console and the network kept in its logs, and `extra_flags`."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=" + window_size, *extra_flags]:
        options.add_argument(flag)
    # Chromium's sandbox refuses to start as root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return options


def start_chromium(options):
    """Chromium with `options` under chromedriver; a page's script may take 30 s."""
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(30)
    return driver
