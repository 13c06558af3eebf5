#!/usr/bin/python3
"""The web edition in a real browser: headless Chromium, driven through chromedriver, against
morvane-script's frames and files for the same keys.

Usage: browser_test.py WEB_BUILD MORVANE_SCRIPT

WEB_BUILD holds morvane.html, .js and .wasm (make web). The page is served from a free local
port. One run goes in real time, as a person meets it; the others put the scripted runner's
clock and random source into the page before it starts (virtual time: each timer moves the
clock by its own length at once, the date starts at 2000-01-01 12:00:00, the random bits are
the runner's for --seed 1), so the same keys must give the very same frames and record lines.
"""

import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
from functools import partial

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

WIDTH, HEIGHT = 320, 200
PAGE_FILES = {"/morvane.html", "/morvane.js", "/morvane.wasm"}

# The runner's clock and random source, put into the page before any of its scripts runs.
VIRTUAL_MACHINE = """
(() => {
  const mask = (1n << 64n) - 1n;
  let state = 1n;  // --seed 1
  function next() {  // splitmix64, as the runner draws its entropy
    state = (state + 0x9E3779B97F4A7C15n) & mask;
    let z = state;
    z = ((z ^ (z >> 30n)) * 0xBF58476D1CE4E5B9n) & mask;
    z = ((z ^ (z >> 27n)) * 0x94D049BB133111EBn) & mask;
    return z ^ (z >> 31n);
  }
  crypto.getRandomValues = function(array) {
    const bytes = new Uint8Array(array.buffer, array.byteOffset, array.byteLength);
    for (let i = 0; i < bytes.length; i += 8) {
      let value = next();
      for (let j = 0; j < 8 && i + j < bytes.length; ++j) {
        bytes[i + j] = Number(value & 0xFFn);
        value >>= 8n;
      }
    }
    return array;
  };
  let now = 0;
  performance.now = () => now;
  const realSetTimeout = window.setTimeout.bind(window);
  window.setTimeout = (callback, ms, ...rest) => {
    now += Math.max(0, Number(ms) || 0);
    return realSetTimeout(callback, 0, ...rest);
  };
  const RealDate = Date;
  const start = new RealDate(2000, 0, 1, 12, 0, 0).getTime();
  window.Date = class extends RealDate {
    constructor(...args) { if (args.length === 0) super(start + now); else super(...args); }
    static now() { return RealDate.now(); }
  };
})();
"""

# The page's picture, 320 x 200 RGBA, and the visible canvas sampled at each pixel's centre
# within the rectangle (left, top, width, height) the picture should fill, the whole canvas by
# default.
READ_PICTURES = """
const place = arguments[0];
const source = new Image();
source.src = Module.page.screenPicture();
return source.decode().then(() => {
  const work = document.createElement('canvas');
  work.width = 320; work.height = 200;
  const context = work.getContext('2d');
  context.drawImage(source, 0, 0);
  const picture = context.getImageData(0, 0, 320, 200).data;
  const canvas = document.getElementById('screen');
  const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const [left, top, width, height] = place || [0, 0, canvas.width, canvas.height];
  const sampled = new Uint8Array(320 * 200 * 4);
  for (let y = 0; y < 200; ++y) {
    const row = top + Math.floor((y + 0.5) * height / 200);
    for (let x = 0; x < 320; ++x) {
      const column = left + Math.floor((x + 0.5) * width / 320);
      sampled.set(shown.subarray((row * canvas.width + column) * 4,
                                 (row * canvas.width + column) * 4 + 4), (y * 320 + x) * 4);
    }
  }
  const text = (bytes) => {
    let out = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(out);
  };
  const corner = Array.from(shown.subarray(0, 3));
  return [text(picture), text(sampled), canvas.width, canvas.height, corner];
});
"""

failures = 0


def check(condition, what):
    global failures
    print(("ok   - " if condition else "FAIL - ") + what, flush=True)
    if not condition:
        failures += 1
    return condition


def die(what):
    print("FAIL - " + what, flush=True)
    sys.exit(1)


def wait_for(seconds, probe):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.05)
    return probe()


class Server:
    """The build folder on a free local port; every path asked for is noted."""

    def __init__(self, folder):
        self.paths = []
        server = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                server.paths.append(self.path.split("?")[0])
                super().do_GET()

        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), partial(Handler, directory=folder))
        self.url = "http://127.0.0.1:%d/morvane.html" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()


class Browser:
    """Headless Chromium with a fresh profile of its own."""

    def __init__(self, work, name, virtual):
        self.profile = os.path.join(work, name + "-profile")
        self.downloads = os.path.join(work, name + "-downloads")
        os.makedirs(self.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--user-data-dir=" + self.profile,
                     "--window-size=1100,1300"]:
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads, "download.prompt_for_download": False})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.set_script_timeout(30)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        if virtual:
            self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                        {"source": VIRTUAL_MACHINE})
        self.console = []
        self.requests = []

    def open(self, url):
        self.driver.get(url)

    def key_waits(self):
        return self.driver.execute_script(
            "return window.Module && Module.page ? Module.page.keyWaits() : 0")

    def wait_for_key_wait(self, count, seconds):
        return wait_for(seconds, lambda: self.key_waits() >= count)

    def type(self, keys):
        ActionChains(self.driver).send_keys(keys).perform()

    def pictures(self, place=None):
        picture, sampled, width, height, corner = self.driver.execute_script(READ_PICTURES, place)
        return base64.b64decode(picture), base64.b64decode(sampled), width, height, corner

    def collect_logs(self):
        self.console += self.driver.get_log("browser")
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                params = message["params"]
                self.requests.append((params.get("documentURL", ""), params["request"]["url"]))

    def close(self):
        self.collect_logs()
        self.driver.quit()


def scripted(script, work, name, keys):
    """morvane-script's frames (RGB, 320 x 200 each) and folder for `keys`, in a fresh folder."""
    folder = os.path.join(work, name)
    frames = os.path.join(folder, "frames")
    os.makedirs(frames)
    subprocess.run([script, "--keys", keys, "--frames", frames], cwd=folder,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    pictures = []
    for frame in sorted(os.listdir(frames)):
        rgb = subprocess.run(["/usr/bin/convert", os.path.join(frames, frame), "-depth", "8",
                              "rgb:-"], capture_output=True, check=True).stdout
        if len(rgb) != WIDTH * HEIGHT * 3:
            die("cannot read the scripted frame " + frame)
        pictures.append(rgb)
    return pictures, folder


def differing(rgba, rgb):
    """How many of the 320 x 200 pixels differ between an RGBA and an RGB picture."""
    colours = bytearray(rgba)
    del colours[3::4]
    if colours == rgb:
        return 0
    return sum(1 for i in range(0, len(rgb), 3) if colours[i:i + 3] != rgb[i:i + 3])


def expect_frame(browser, number, frame, what, seconds=10):
    if not browser.wait_for_key_wait(number, seconds):
        die("the page never waited for key %d (%s)" % (number, what))
    picture, sampled, width, height, _ = browser.pictures()
    drawn, shown = differing(picture, frame), differing(sampled, frame)
    check(drawn == 0 and shown == 0,
          "frame %d, %s: %s" % (number, what, "as morvane-script's" if drawn == shown == 0 else
                                "%d pixels differ, %d on the %dx%d canvas" % (drawn, shown,
                                                                             width, height)))


# Keys for the browser and the runner's key script: one code a key unless said otherwise.
MENU_WALK = [
    (" ", " ", "title: any key"), ("i", "i", "information"), (" ", " ", "back to the menu"),
    ("x", "x", "a wrong key: the notice, then the menu again"),
    ("c", "c", "change defaults"), ("s", "s", "sound question"), ("4", "4", "sound NONE"),
    ("f", "f", "file name question"), ("a", "a", "typed a"), ("B", "B", "typed B"),
    ("(", "(", "typed ("), (Keys.BACKSPACE, "{bs}", "Backspace"),
    (Keys.ENTER, "{enter}", "Enter: the new file name"), ("c", "c", "colour question"),
    ("1", "1", "red background"),
    # Two codes, each refused with a notice; t and 2 typed meanwhile wait their turn.
    (Keys.ARROW_UP, "{up}", "Up, refused twice"), ("t", "t", "test type question"),
    ("2", "2", "precognition"), ("q", "q", "saved; menu on red"),
    ("t", "t", "a test run"), ("3", "3", "answer 3"), ("5", "5", "answer 5"),
    ("q", "q", "the run ended"), ("a", "a", "summary analysis"), ("m", "m", "detailed analysis"),
    ("q", "q", "back from the detailed analysis"), ("q", "q", "back to the menu"),
]
CODES = {"{up}": 2}


def real_time_start(work, server, script):
    """A first start as a person meets it: the real clock, the title, the menu."""
    frames, _ = scripted(script, work, "real-scripted", " ")
    browser = Browser(work, "real", virtual=False)
    try:
        browser.open(server.url)
        # The first wait comes after the first-run notice, the dealing and the tune: 28 s.
        expect_frame(browser, 1, frames[0], "title with all five cards, in real time", 120)
        browser.type(" ")
        expect_frame(browser, 2, frames[1], "main menu, in real time")
    finally:
        browser.close()
    return browser


def menu_walk(work, server, script):
    frames, _ = scripted(script, work, "walk-scripted", "".join(k[1] for k in MENU_WALK))
    browser = Browser(work, "walk", virtual=True)
    try:
        browser.open(server.url)
        expect_frame(browser, 1, frames[0], "title")
        waits = 1
        for keys, token, what in MENU_WALK:
            browser.type(keys)
            waits += CODES.get(token, 1)
            if waits > len(frames):
                die("morvane-script gave only %d frames" % len(frames))
            expect_frame(browser, waits, frames[waits - 1], what)
    finally:
        browser.close()
    return browser


# Key events as the browser sends them, and the codes the program must read for each: the
# PC's character codes (code page 437) and its scan codes. At the menu every one is a wrong
# key, answered with a notice.
KEY_CASES = [
    ("x", {}, [120], "a letter"),
    ("\u00e9", {}, [130], "e acute, the PC's 130"),
    ("\u00df", {}, [225], "sharp s, the PC's 225"),
    ("@", {"ctrlKey": True, "altKey": True}, [64], "AltGr+Q on a German layout: its character"),
    ("b", {"ctrlKey": True}, [2], "Ctrl+B"),
    ("B", {"ctrlKey": True, "shiftKey": True}, [2], "Ctrl+Shift+B"),
    ("Enter", {}, [13], "Enter"), ("Backspace", {}, [8], "Backspace"),
    ("Escape", {}, [27], "Esc"), ("Tab", {}, [9], "Tab"),
    ("Tab", {"shiftKey": True}, [0, 15], "Shift+Tab"),
    ("F1", {}, [0, 59], "F1"), ("F10", {}, [0, 68], "F10"),
    ("ArrowUp", {}, [0, 72], "Up"), ("ArrowDown", {}, [0, 80], "Down"),
    ("ArrowLeft", {}, [0, 75], "Left"), ("ArrowRight", {}, [0, 77], "Right"),
    ("Home", {}, [0, 71], "Home"), ("End", {}, [0, 79], "End"),
    ("PageUp", {}, [0, 73], "PgUp"),
    ("Insert", {}, [0, 82], "Ins"), ("Delete", {}, [0, 83], "Del"),
    ("x", {"repeat": True}, [], "a held key's repeat"),
    ("Shift", {"shiftKey": True}, [], "Shift alone"),
    ("Dead", {}, [], "a dead key"),
    ("\u20ac", {}, [], "the euro sign, which the PC could not type"),
    ("1", {"ctrlKey": True}, [], "Ctrl+1, the browser's"),
    ("F12", {}, [], "F12, no PC key"),
    # The menu reads a special key's two codes as two keys, as the PC did: 73 is "I" (the
    # information page, left by the next key), and 81 is "Q", which ends the program.
    ("PageDown", {}, [0, 81], "PgDn"),
]

PRESS = """
for (const [key, extra] of arguments[0]) {
  document.dispatchEvent(new KeyboardEvent('keydown',
      Object.assign({key: key, bubbles: true, cancelable: true}, extra)));
}
"""


def keys_read_after(browser, presses):
    """The codes the program reads for `presses`, once it waits for a key again."""
    before = len(browser.driver.execute_script("return Module.page.keysRead()"))
    browser.driver.execute_script(PRESS, presses)
    wait_for(10, lambda: browser.driver.execute_script("return Module.page.waitingForKey()"))
    return browser.driver.execute_script("return Module.page.keysRead()")[before:]


def keys_and_screen(work, server, script):
    """The type-ahead buffer, full screen with the picture letterboxed, key codes."""
    frames, _ = scripted(script, work, "keys-scripted", " ")
    browser = Browser(work, "keys", virtual=True)
    try:
        browser.open(server.url)
        browser.wait_for_key_wait(1, 10) or die("the page never waited for its first key")
        browser.type(" ")
        expect_frame(browser, 2, frames[1], "main menu")
        # Typed while the first one's notice shows: 15 wait in the buffer, the rest are dropped.
        got = keys_read_after(browser, [["x", {}]] * 20)
        check(got == [120] * 16, "20 keys at once: the first, then the 15 the buffer holds "
                                 "(got %d)" % len(got))

        before = browser.driver.execute_script("return Module.page.keysRead().length")
        browser.type(Keys.F11)
        full = wait_for(5, lambda: browser.driver.execute_script(
            "return document.fullscreenElement === document.getElementById('stage')"))
        check(full, "F11 shows the screen full size")
        width, height = browser.driver.execute_script(
            "const c = document.getElementById('screen'); return [c.width, c.height]")
        # The largest 4:3 picture that fits, centred, black bars on the sides left over.
        if width * 3 > height * 4:
            place = [(width - height * 4 // 3) // 2, 0, height * 4 // 3, height]
        else:
            place = [0, (height - width * 3 // 4) // 2, width, width * 3 // 4]
        picture, sampled, _, _, corner = browser.pictures(place)
        check(differing(sampled, frames[1]) == 0,
              "full screen at %dx%d: the picture at %dx%d+%d+%d as morvane-script's menu"
              % (width, height, place[2], place[3], place[0], place[1]))
        check(place[:2] == [0, 0] or corner == [0, 0, 0],
              "full screen: the bars are black (corner %s)" % corner)
        browser.type(Keys.F11)
        check(wait_for(5, lambda: browser.driver.execute_script(
            "return document.fullscreenElement === null")), "F11 again: back in the page")
        ActionChains(browser.driver).key_down(Keys.ALT).send_keys(Keys.ENTER).key_up(
            Keys.ALT).perform()
        check(wait_for(5, lambda: browser.driver.execute_script(
            "return document.fullscreenElement !== null")), "Alt+Enter shows the screen full size")
        ActionChains(browser.driver).key_down(Keys.ALT).send_keys(Keys.ENTER).key_up(
            Keys.ALT).perform()
        wait_for(5, lambda: browser.driver.execute_script(
            "return document.fullscreenElement === null"))
        check(browser.driver.execute_script("return Module.page.keysRead().length") == before,
              "F11 and Alt+Enter reach the program as no key")
        for key, extra, codes, what in KEY_CASES:
            got = keys_read_after(browser, [[key, extra]])
            check(got == codes, "%s gives %s (got %s)" % (what, codes or "no key", got))
        ended = wait_for(10, lambda: "has ended (exit code 0)" in browser.driver.execute_script(
            "return document.getElementById('status').textContent"))
        check(ended, "after Q the page says the program has ended")
    finally:
        browser.close()
    return browser


def open_record(work, server, script):
    """A record file brought in with "Open record" is analysed as the desktop program does."""
    _, made = scripted(script, work, "open-made", " t" + "3141552" + "q")
    folder = os.path.join(work, "open-scripted")
    os.makedirs(folder)
    # The name entry upper-cases what is typed: the program reads ALICE.ESP.
    shutil.copy(os.path.join(made, "NONAME.ESP"), os.path.join(folder, "ALICE.ESP"))
    steps = [(" ", " "), ("c", "c"), ("f", "f")] + [(c, c) for c in "alice"] + [
        (Keys.ENTER, "{enter}"), ("q", "q"), ("a", "a"), ("m", "m")]
    frames_dir = os.path.join(folder, "frames")
    os.makedirs(frames_dir)
    events = os.path.join(work, "open-events.txt")
    subprocess.run([script, "--keys", "".join(t for _, t in steps), "--frames", frames_dir,
                    "--events", events],
                   cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    with open(events) as file:
        if "File not found" in file.read():
            die("morvane-script found no ALICE.ESP to analyse")
    frames = [subprocess.run(["/usr/bin/convert", os.path.join(frames_dir, f), "-depth", "8",
                              "rgb:-"], capture_output=True, check=True).stdout
              for f in sorted(os.listdir(frames_dir))]
    uploads = os.path.join(work, "uploads")
    os.makedirs(uploads)
    shutil.copy(os.path.join(made, "NONAME.ESP"), os.path.join(uploads, "alice.esp"))
    shutil.copy(os.path.join(made, "NONAME.ESP"), os.path.join(uploads, "alice-smith.esp"))
    browser = Browser(work, "open", virtual=True)
    try:
        browser.open(server.url)
        browser.wait_for_key_wait(1, 10) or die("the page never waited for its first key")
        status = "return document.getElementById('status').textContent"
        kept = "return FS.analyzePath('/morvane/' + arguments[0]).exists"
        picker = browser.driver.find_element("id", "open-file")
        picker.send_keys(os.path.join(uploads, "alice-smith.esp"))
        refused = wait_for(5, lambda: "is not a record file name" in browser.driver.execute_script(
            status))
        check(refused and not browser.driver.execute_script(kept, "ALICE-SMITH.ESP"),
              "Open record refuses a name longer than 8 characters")
        picker.send_keys(os.path.join(uploads, "alice.esp"))
        check(wait_for(5, lambda: "ALICE.ESP is kept here" in browser.driver.execute_script(
            status)), "Open record keeps alice.esp as the record file ALICE.ESP")
        for number, (keys, _) in enumerate(steps, start=2):
            browser.type(keys)
            if number - 1 >= len(frames):
                die("morvane-script gave only %d frames" % len(frames))
            expect_frame(browser, number, frames[number - 1], "opened record, key %d" % number)
        with open(os.path.join(uploads, "alice.esp"), "rb") as file:
            uploaded = file.read()
        name, record = download(browser)
        check(name == "ALICE.ESP" and record == uploaded,
              "Download record gives the record file the settings now name, ALICE.ESP (got %s, "
              "%s bytes)" % (name, len(record or b"")))
    finally:
        browser.close()
    return browser


def download(browser):
    """The record file as "Download record" gives it."""
    for name in os.listdir(browser.downloads):
        os.remove(os.path.join(browser.downloads, name))
    browser.driver.find_element("id", "download").click()

    def done():
        names = [n for n in os.listdir(browser.downloads) if not n.endswith(".crdownload")]
        return names[0] if names else None
    name = wait_for(30, done)
    if not name:
        return None, None
    with open(os.path.join(browser.downloads, name), "rb") as file:
        return name, file.read()


def full_run(work, server, script):
    """25 trials: the record lines survive a reload and download as the desktop writes them."""
    answers = "1234554321135242531412345"
    keys = " t" + answers
    frames, folder = scripted(script, work, "run-scripted", keys)
    with open(os.path.join(folder, "NONAME.ESP"), "rb") as file:
        expected = file.read()
    with open(os.path.join(folder, "NONAME.ESP.chain"), "rb") as file:
        expected_chain = file.read()
    if len(expected) != 25 * 45:
        die("morvane-script wrote %d bytes for 25 trials" % len(expected))
    browser = Browser(work, "run", virtual=True)
    try:
        browser.open(server.url)
        expect_frame(browser, 1, frames[0], "title before the 25 trials")
        browser.type(" t")
        for number, answer in enumerate(answers, start=1):
            browser.type(answer)
            if number % 5 == 0:
                expect_frame(browser, number + 3, frames[number + 2], "after trial %d" % number)
        name, record = download(browser)
        check(name == "NONAME.ESP" and record == expected,
              "Download record gives NONAME.ESP, the 25 lines as morvane-script writes them")
        browser.collect_logs()
        browser.open(server.url)
        expect_frame(browser, 1, frames[0], "title again after the reload")
        name, record = download(browser)
        check(name == "NONAME.ESP" and record == expected,
              "after the reload: the same 25 lines, byte for byte (got %s, %s bytes, %s)"
              % (name, len(record or b""), browser.driver.execute_script(
                  "return document.getElementById('status').textContent")))
        chain = browser.driver.execute_script(
            "return Array.from(FS.readFile('/morvane/NONAME.ESP.chain'))")
        check(bytes(chain) == expected_chain,
              "after the reload: the record's hash chain as morvane-script writes it")
    finally:
        browser.close()
    return browser


def main():
    if len(sys.argv) != 3:
        die("usage: browser_test.py WEB_BUILD MORVANE_SCRIPT")
    web_build, script = sys.argv[1], os.path.abspath(sys.argv[2])
    for name in PAGE_FILES:
        if not os.path.isfile(web_build + name):
            die("%s%s is missing: build the web edition with make web" % (web_build, name))
    for tool in ["/usr/bin/chromium", "/usr/bin/chromedriver", "/usr/bin/convert", script]:
        if not os.access(tool, os.X_OK):
            die(tool + " is missing")
    work = tempfile.mkdtemp(prefix="morvane-web-")
    server = Server(web_build)
    browsers = []
    try:
        browsers.append(real_time_start(work, server, script))
        browsers.append(menu_walk(work, server, script))
        browsers.append(keys_and_screen(work, server, script))
        browsers.append(full_run(work, server, script))
        browsers.append(open_record(work, server, script))
    finally:
        server.close()
        shutil.rmtree(work, ignore_errors=True)

    errors = [entry["message"] for b in browsers for entry in b.console
              if entry["level"] == "SEVERE"]
    check(not errors, "no console errors" + ("".join("\n  " + e for e in errors)))
    # What the page asks for; the browser's own start page before it is none of the page's.
    origin = server.url.rsplit("/", 1)[0] + "/"
    strangers = [url for b in browsers for document, url in b.requests
                 if document.startswith(origin) and not url.startswith(origin)
                 and not url.startswith(("data:", "blob:"))]
    check(not strangers, "no requests beyond the page's own files" +
          "".join("\n  " + url for url in strangers))
    asked = set(server.paths)
    check(asked <= PAGE_FILES, "only the page's three files asked for: " + " ".join(sorted(asked)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
