#!/usr/bin/python3
"""The web edition in a real browser: headless Chromium, driven through chromedriver, against
morvane-script's frames and files for the same keys.

Usage: browser_test.py WEB_BUILD MORVANE_SCRIPT MORVANE_REPORT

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
import random
import shutil
import subprocess
import sys
import tempfile
import threading
from functools import partial

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

import browser_support
from browser_support import (CHROMEDRIVER, CHROMIUM, FAST_TIMERS, check, chromium_options,
                             start_chromium, wait_for)

WIDTH, HEIGHT = 320, 200
PAGE_FILES = {"/morvane.html", "/morvane.js", "/morvane.wasm"}

# The runner's clock and random source, put into the page before any of its scripts runs: its
# random bits, its timers at once, and the date moving with them from 2000-01-01 12:00:00.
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
})();
""" + FAST_TIMERS + """
(() => {
  const RealDate = Date;
  const start = new RealDate(2000, 0, 1, 12, 0, 0).getTime();
  window.Date = class extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(start + performance.now()); else super(...args);
    }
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


def die(what):
    print("FAIL - " + what, flush=True)
    sys.exit(1)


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

    def __init__(self, work, name, virtual, extra_flags=()):
        self.profile = os.path.join(work, name + "-profile")
        self.downloads = os.path.join(work, name + "-downloads")
        os.makedirs(self.downloads)
        options = chromium_options(self.profile, "1100,1300", ["--disable-quic", *extra_flags])
        # "Download record" saves two files at one click, which Chromium asks about once.
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads, "download.prompt_for_download": False,
            "profile.default_content_setting_values.automatic_downloads": 1})
        self.driver = start_chromium(options)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.virtual = virtual
        self.prepare_tab()
        self.console = []
        self.requests = []

    def prepare_tab(self):
        if self.virtual:
            self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                        {"source": VIRTUAL_MACHINE})

    def new_tab(self):
        """Another tab of the same browser and profile, made the current one; its handle."""
        self.driver.switch_to.new_window("tab")
        self.prepare_tab()
        return self.driver.current_window_handle

    def script(self, text, *arguments):
        return self.driver.execute_script(text, *arguments)

    def status(self):
        return self.script("return document.getElementById('status').textContent")

    def stored(self, name):
        """The bytes of a file in the page's folder, or None."""
        got = self.script("const path = '/morvane/' + arguments[0];"
                          "return FS.analyzePath(path).exists ? "
                          "Array.from(FS.readFile(path)) : null", name)
        return None if got is None else bytes(got)

    def choose_files(self, *paths):
        """Files chosen with "Open record", as the file picker hands them over."""
        self.driver.find_element("id", "open-file").send_keys("\n".join(paths))

    def answer_question(self, accept):
        """The page's yes-or-no question, answered; its text, or None when none came."""
        def question():
            try:
                return self.driver.switch_to.alert
            except Exception:  # no question yet
                return None
        alert = wait_for(5, question)
        if alert is None:
            return None
        text = alert.text
        if accept:
            alert.accept()
        else:
            alert.dismiss()
        return text

    def open(self, url):
        self.driver.get(url)

    def emulate(self, width, height, phone):
        """A window of width x height CSS pixels; a phone has 3 device pixels to one and touch."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 3 if phone else 1,
            "mobile": phone})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {
            "enabled": phone, "maxTouchPoints": 5 if phone else 1})

    def tap(self, selector):
        """A finger's tap at the middle of the element: touch events, as a phone sends them."""
        x, y = self.script("const r = document.querySelector(arguments[0])"
                           ".getBoundingClientRect(); return [r.left + r.width / 2, "
                           "r.top + r.height / 2]", selector)
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": "touchStart", "touchPoints": [{"x": x, "y": y}]})
        self.driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
            "type": "touchEnd", "touchPoints": []})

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
    """First starts as a person meets them, in real time, three at once: with no key until the
    title asks for one, the tune unheard (the browser lets a page sound only after a key); with
    a key before the tune, which plays whole and the key answers the title at once; with a key
    during the tune, heard from that note on."""
    frames, _ = scripted(script, work, "real-scripted", " ")
    browsers = [Browser(work, name, virtual=False) for name in ["real", "early", "during"]]
    plain, early, during = browsers
    sound = "return Module.page.sound()"
    try:
        for browser in browsers:
            browser.open(server.url)
        # The first-run notice (5 s), the card back (3 s) and the dealing (5.5 s): the key
        # comes once the screen shows, well before the tune.
        wait_for(10, lambda: early.script("return !document.getElementById('screen').hidden"))
        early.type(" ")
        check(early.script(sound)["asked"] == 0, "a key on the screen before the tune")
        # The tune's third note.
        wait_for(60, lambda: during.script(sound)["asked"] >= 3)
        before = during.script(sound)["asked"]
        during.type(" ")
        after = during.script(sound)["asked"]
        # The first wait comes after the first-run notice, the dealing and the tune: 28 s.
        expect_frame(plain, 1, frames[0], "title with all five cards, in real time", 120)
        heard = plain.script(sound)
        check(heard["asked"] == 12 and heard["heard"] == 0 and heard["state"] == "none",
              "no key before the title's prompt: the tune's 12 notes unheard, no sound yet "
              "(got %s)" % heard)
        plain.type(" ")
        expect_frame(plain, 2, frames[1], "main menu, in real time")
        for browser, notes, what in [(early, [12], "a key before the tune: all 12 notes heard"),
                                     (during, [12 - before + 1, 12 - after + 1],
                                      "a key at note %d: the notes from it on heard" % before)]:
            if not browser.wait_for_key_wait(2, 60):
                die("the title never gave way to the menu after the key typed ahead")
            heard = browser.script(sound)
            check(heard["heard"] in notes and heard["ran"] and heard["asked"] == 12,
                  "%s, and the key answers the title at once (got %s)" % (what, heard))
            check(browser.script("return Module.page.keysRead()") == [32],
                  "the key typed ahead answers the title's prompt")
    finally:
        for browser in browsers:
            browser.close()
    return browsers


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


# Key events as the browser sends them to the focused screen, the codes the program must read
# for each (the PC's character codes, code page 437, and its scan codes), and whether the page
# keeps the press from the browser. At the menu every one is a wrong key, answered with a
# notice. The browser keeps its own: focus moves, function keys, Ctrl, Alt and Meta shortcuts.
KEY_CASES = [
    ("x", {}, [120], True, "a letter"),
    ("\u00e9", {}, [130], True, "e acute, the PC's 130"),
    ("\u00df", {}, [225], True, "sharp s, the PC's 225"),
    ("@", {"ctrlKey": True, "altKey": True}, [64], True, "AltGr+Q on a German layout: its character"),
    ("Enter", {}, [13], True, "Enter"), ("Backspace", {}, [8], True, "Backspace"),
    ("Escape", {}, [27], True, "Esc"),
    ("ArrowUp", {}, [0, 72], True, "Up"), ("ArrowDown", {}, [0, 80], True, "Down"),
    ("ArrowLeft", {}, [0, 75], True, "Left"), ("ArrowRight", {}, [0, 77], True, "Right"),
    ("Home", {}, [0, 71], True, "Home"), ("End", {}, [0, 79], True, "End"),
    ("PageUp", {}, [0, 73], True, "PgUp"),
    ("Insert", {}, [0, 82], True, "Ins"), ("Delete", {}, [0, 83], True, "Del"),
    ("x", {"repeat": True}, [], True, "a held key's repeat"),
    ("\u20ac", {}, [], True, "the euro sign, which the PC could not type"),
    ("Shift", {"shiftKey": True}, [], False, "Shift alone"),
    ("Dead", {}, [], False, "a dead key"),
    ("Tab", {}, [], False, "Tab, which moves the focus on"),
    ("Tab", {"shiftKey": True}, [], False, "Shift+Tab, which moves it back"),
    ("F1", {}, [], False, "F1, the browser's help"), ("F5", {}, [], False, "F5, reload"),
    ("F6", {}, [], False, "F6, the address bar"), ("F10", {}, [], False, "F10, the menu"),
    ("F12", {}, [], False, "F12"),
    ("r", {"ctrlKey": True}, [], False, "Ctrl+R, reload"),
    ("l", {"ctrlKey": True}, [], False, "Ctrl+L, the address bar"),
    ("f", {"ctrlKey": True}, [], False, "Ctrl+F, find"),
    ("b", {"ctrlKey": True}, [], False, "Ctrl+B"),
    ("1", {"ctrlKey": True}, [], False, "Ctrl+1, a tab"),
    ("d", {"altKey": True}, [], False, "Alt+D, the address bar"),
    ("ArrowLeft", {"altKey": True}, [], False, "Alt+Left, back"),
    ("r", {"metaKey": True}, [], False, "Cmd+R, reload"),
    # The menu reads a special key's two codes as two keys, as the PC did: 73 is "I" (the
    # information page, left by the next key), and 81 is "Q", which ends the program.
    ("PageDown", {}, [0, 81], True, "PgDn"),
]

# Each key event dispatched at the element `arguments[1]` names; whether each was cancelled.
PRESS = """
const target = document.querySelector(arguments[1]);
return arguments[0].map(([key, extra]) => {
  const event = new KeyboardEvent('keydown',
      Object.assign({key: key, bubbles: true, cancelable: true}, extra));
  target.dispatchEvent(event);
  return event.defaultPrevented;
});
"""


def keys_read_after(browser, presses, target="#screen"):
    """The codes the program reads for `presses` sent to `target`, once it waits for a key
    again, and whether the page cancelled each press."""
    before = len(browser.driver.execute_script("return Module.page.keysRead()"))
    cancelled = browser.driver.execute_script(PRESS, presses, target)
    wait_for(10, lambda: browser.driver.execute_script("return Module.page.waitingForKey()"))
    return browser.driver.execute_script("return Module.page.keysRead()")[before:], cancelled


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
        got, _ = keys_read_after(browser, [["x", {}]] * 20)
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
        # Off the screen the program takes no key, and the page cancels none.
        for target in ["body", "#download"]:
            got, cancelled = keys_read_after(browser, [["x", {}], ["Enter", {}]], target)
            check(got == [] and cancelled == [False, False],
                  "keys pressed on %s do not reach the program (got %s, cancelled %s)"
                  % (target, got, cancelled))
        for key, extra, codes, kept, what in KEY_CASES:
            got, cancelled = keys_read_after(browser, [[key, extra]])
            check(got == codes and cancelled == [kept],
                  "%s gives %s, %s (got %s, %s)" % (
                      what, codes or "no key", "kept from the browser" if kept else
                      "left to the browser", got, "kept" if cancelled[0] else "left"))
        ended = wait_for(10, lambda: "has ended (exit code 0)" in browser.status())
        check(ended, "after Q the page says the program has ended")
        after_the_end(browser)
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
        got = download(browser)
        check(got == {"ALICE.ESP": uploaded},
              "Download record gives the record file the settings now name, ALICE.ESP, which has "
              "no chain (got %s)" % describe(got))
    finally:
        browser.close()
    return browser


def download(browser):
    """What "Download record" gives, {file name: bytes}: the record, and its chain if it has one."""
    for name in os.listdir(browser.downloads):
        os.remove(os.path.join(browser.downloads, name))
    browser.driver.find_element("id", "download").click()
    said = wait_for(10, lambda: "downloaded" in browser.status())
    if not said:
        return {}
    count = 2 if "with its chain" in browser.status() else 1

    def done():
        names = os.listdir(browser.downloads)
        if len(names) < count or any(n.endswith(".crdownload") for n in names):
            return None
        return names
    found = {}
    for name in wait_for(30, done) or []:
        with open(os.path.join(browser.downloads, name), "rb") as file:
            found[name] = file.read()
    return found


def describe(files):
    return ", ".join("%s (%d bytes)" % (name, len(files[name])) for name in sorted(files)) or \
        "nothing"


def spoken(browser):
    """The live region's text as the accessibility tree gives it to a screen reader, with its
    politeness; spaces run together as a reader hears them."""
    driver = browser.driver
    document = driver.execute_cdp_cmd("DOM.getDocument", {})
    node = driver.execute_cdp_cmd("DOM.querySelector", {
        "nodeId": document["root"]["nodeId"], "selector": "#screen-text"})
    tree = driver.execute_cdp_cmd("Accessibility.getPartialAXTree", {
        "nodeId": node["nodeId"], "fetchRelatives": True})["nodes"]
    region = next(n for n in tree if n.get("role", {}).get("value") == "status")
    live = {p["name"]: p["value"].get("value") for p in region.get("properties", [])}
    texts = [n["name"]["value"] for n in tree if n.get("role", {}).get("value") == "StaticText"
             and n.get("parentId") == region["nodeId"]]
    return " ".join(" ".join(texts).split()), live.get("live")


def after_the_end(browser):
    """After Q: the page says so in view and offers to start again, reload keys are the
    browser's, and Start again starts the program anew."""
    ended = browser.script("""
        const panel = document.getElementById('ended');
        const r = panel.getBoundingClientRect();
        return [!panel.hidden && r.width > 0 && r.height > 0,
                r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
                panel.textContent, document.activeElement.id];""")
    check(ended[0] and ended[1] and "has ended" in ended[2] and ended[3] == "start-again",
          "after Q the page says in view that MORVANE has ended, its Start again focused "
          "(got %s)" % ended)
    for target in ["#screen", "body", "#start-again"]:
        cancelled = browser.script(PRESS, [["F5", {}], ["r", {"ctrlKey": True}], ["x", {}]],
                                   target)
        check(cancelled == [False, False, False],
              "after the end, F5, Ctrl+R and a letter on %s are the browser's (cancelled %s)"
              % (target, cancelled))
    browser.script("window.beforeStartAgain = true")
    browser.type(Keys.ENTER)
    started = wait_for(20, lambda: browser.script(
        "return window.beforeStartAgain === undefined && window.Module && Module.page && "
        "Module.page.keyWaits() >= 1"))
    check(started, "Enter on Start again: the page loads anew and the title waits for its key")


# Windows as a laptop, a projector, a large screen and a phone both ways show them.
LAYOUTS = [(1366, 768, False, "a laptop"), (1280, 720, False, "a projector"),
           (1920, 1080, False, "a large screen"), (390, 844, True, "a phone upright"),
           (844, 390, True, "a phone on its side")]

# Where the canvas and the controls stand in the window, and the on-screen keys' sizes.
PLACES = """
const inside = (r) => r.left >= 0 && r.top >= 0 && r.right <= innerWidth + 0.01 &&
                      r.bottom <= innerHeight + 0.01;
const shown = (e) => e.getClientRects().length > 0;
const label = (e) => e.id || e.getAttribute('aria-label') || e.textContent;
const canvas = document.getElementById('screen');
const c = canvas.getBoundingClientRect();
const controls = Array.from(document.querySelectorAll(
    '#controls button, #controls input:not([type=file]), #status')).filter(shown);
const meets = (r) => r.left < c.right && r.right > c.left && r.top < c.bottom && r.bottom > c.top;
const keys = Array.from(document.querySelectorAll('#touch-keys > *')).filter(shown);
return {canvas: [c.left, c.top, c.width, c.height], inside: inside(c),
        width: canvas.width, height: canvas.height, ratio: devicePixelRatio,
        out: controls.filter((e) => !inside(e.getBoundingClientRect())).map(label),
        over: controls.filter((e) => meets(e.getBoundingClientRect())).map(label),
        controls: controls.length, keys: keys.length,
        small: keys.filter((e) => e.getBoundingClientRect().width < 44 ||
                                  e.getBoundingClientRect().height < 44).map(label)};
"""


def layout(work, server, script):
    """In each window the whole 320 x 200 picture and every control are in view, the picture at a
    whole number of device pixels to a column, the on-screen keys beside or below it, never over
    it, and a finger's size; shown at once on a touch screen, at a click elsewhere."""
    frames, _ = scripted(script, work, "layout-scripted", " ")
    browser = Browser(work, "layout", virtual=True)
    try:
        for width, height, phone, what in LAYOUTS:
            browser.emulate(width, height, phone)
            browser.open(server.url)
            if not browser.wait_for_key_wait(1, 10):
                die("the page never waited for its first key in %dx%d" % (width, height))
            said = browser.status()
            origin = server.url.rsplit("/", 1)[0]
            if width == LAYOUTS[0][0]:
                check("Nothing is kept here yet" in said and origin + " sees none" in said and
                      "port included" in said,
                      "a first start with no files: the page says files stay with the address "
                      "and port (%s)" % said)
            else:
                check("Nothing is kept" not in said, "files kept: no word of an empty start")
            for turn in range(2):
                place = browser.script(PLACES)
                keys = place["keys"] > 0
                name = "%s, %dx%d, on-screen keys %s" % (what, width, height,
                                                       "shown" if keys else "hidden")
                if turn == 0:
                    check(keys == phone, "%s: the keys are %s at first" % (
                        name, "shown" if phone else "hidden"))
                scale = place["width"] / WIDTH
                check(place["inside"] and place["width"] % WIDTH == 0 and
                      place["height"] * 4 == place["width"] * 3,
                      "%s: the screen in view at %s, %d device pixels a column (%dx%d)"
                      % (name, place["canvas"], scale, place["width"], place["height"]))
                picture, sampled, _, _, _ = browser.pictures()
                check(differing(sampled, frames[0]) == 0 and differing(picture, frames[0]) == 0,
                      "%s: every pixel of the title shown as morvane-script's" % name)
                check(not place["out"] and not place["over"] and place["controls"] >= 4,
                      "%s: %d controls in view, none over the screen (out %s, over %s)"
                      % (name, place["controls"], place["out"], place["over"]))
                if keys:
                    check(place["keys"] == 20 and not place["small"],
                          "%s: 20 keys, none under 44 CSS pixels (%s)" % (name, place["small"]))
                browser.driver.find_element("id", "show-keys").click()
        # A click on the screen with a mouse and no key pressed yet: no keyboard here, it seems.
        browser.emulate(1366, 768, False)
        browser.open(server.url)
        browser.wait_for_key_wait(1, 10) or die("the page never waited for its first key")
        ActionChains(browser.driver).move_to_element(
            browser.driver.find_element("id", "screen")).click().perform()
        check(browser.script(PLACES)["keys"] == 20,
              "a click on the screen before any key shows the on-screen keys")
    finally:
        browser.close()
    return browser


def touch_run(work, server, script):
    """A touch phone, 390 x 844, from the title to the summary analysis by taps alone, then a
    record name typed in the keys' field; sound from the first tap; the screen's text read."""
    taps = [(" ", " ", "Any key: the menu"), ("t", "t", "T: a test run"), ("3", "3", "answer 3"),
            ("5", "5", "answer 5"), ("q", "q", "Q: the run ended"),
            ("a", "a", "A: the summary analysis"), ("q", "q", "Q: back to the menu"),
            ("c", "c", "C: change defaults"), ("f", "f", "F: the file name question")]
    typed = [("a", "a", "typed a"), ("b", "b", "typed b"), ("Enter", "{enter}", "Enter")]
    frames, _ = scripted(script, work, "touch-scripted",
                         "".join(t for _, t, _ in taps + typed))
    browser = Browser(work, "touch", virtual=True)
    try:
        browser.emulate(390, 844, True)
        browser.open(server.url)
        expect_frame(browser, 1, frames[0], "phone: the title")
        check(browser.script("return Module.page.sound().state") == "none",
              "phone: no sound before the first tap")
        for number, (key, _, what) in enumerate(taps, start=2):
            browser.tap('[data-key="%s"]' % key)
            expect_frame(browser, number, frames[number - 1], "phone, tapped " + what)
            if number == 2:
                sound = browser.script("return Module.page.sound()")
                check(sound["state"] != "none" and sound["ran"],
                      "phone: sound starts on the first tap (%s)" % sound)
            if key == "a":
                text, live = spoken(browser)
                check(text.startswith("You have made 2 attemps") and live == "polite",
                      "phone: a screen reader gets the summary analysis (%s: %s)" % (live, text))
        sound = browser.script("return Module.page.sound()")
        check(sound["heard"] == sound["asked"] - 12 and sound["heard"] > 0,
              "phone: every tone after the first tap sounded, the tune's 12 before it not (%s)"
              % sound)
        field = browser.driver.find_element("id", "type-keys")
        for number, (key, _, what) in enumerate(typed, start=len(taps) + 2):
            field.send_keys(Keys.ENTER if key == "Enter" else key)
            expect_frame(browser, number, frames[number - 1], "phone, in the keys' field: " + what)
        text, _ = spoken(browser)
        check("AB.ESP" in text, "phone: the record name typed in the field, AB.ESP (%s)" % text)
        codes = browser.script("return Module.page.keysRead()")
        check(codes == [32, 116, 51, 53, 113, 97, 113, 99, 102, 97, 98, 13],
              "phone: the taps and the field give the keys' own PC codes (got %s)" % codes)
    finally:
        browser.close()
    return browser


def keyboard_alone(work, server, script):
    """The keyboard alone: the screen focused with its ring and its name, Tab out to Download
    record and Enter on it, Shift+Tab back to the screen; the screen's text in the
    accessibility tree."""
    keys = " t3q"
    _, folder = scripted(script, work, "keyboard-scripted", keys)
    with open(os.path.join(folder, "NONAME.ESP"), "rb") as file:
        expected = file.read()
    browser = Browser(work, "keyboard", virtual=True)
    driver = browser.driver
    try:
        browser.open(server.url)
        browser.wait_for_key_wait(1, 10) or die("the page never waited for its first key")
        screen = driver.find_element("id", "screen")
        ring = browser.script("const s = getComputedStyle(document.activeElement); "
                              "return [document.activeElement.id, s.outlineStyle, s.outlineWidth]")
        check(ring == ["screen", "solid", "3px"],
              "the screen has the focus at the start, with its ring (got %s)" % ring)
        check(screen.accessible_name == "MORVANE's screen" and screen.aria_role == "application",
              "the screen's accessible name and role: %s, %s" % (screen.accessible_name,
                                                                 screen.aria_role))
        text, live = spoken(browser)
        check(text == "M O R V A N E Press any key" and live == "polite",
              "the title's text in the accessibility tree (%s: %s)" % (live, text))
        browser.type(keys)
        browser.wait_for_key_wait(5, 10) or die("the run did not end at the menu")
        text, _ = spoken(browser)
        check(text == "I Information C Change defaults T Test A Analysis Q Quit",
              "the menu's text in the accessibility tree, as the menu is put back (%s)" % text)
        read = browser.script("return Module.page.keysRead().length")
        for _ in range(8):
            if browser.script("return document.activeElement.id") == "download":
                break
            browser.type(Keys.TAB)
        check(browser.script("return document.activeElement.id") == "download",
              "Tab leaves the screen and reaches Download record")
        for name in os.listdir(browser.downloads):
            os.remove(os.path.join(browser.downloads, name))
        browser.type(Keys.ENTER)
        path = os.path.join(browser.downloads, "NONAME.ESP")
        got = wait_for(30, lambda: os.path.exists(path) and open(path, "rb").read() == expected)
        check(got, "Enter on Download record gives NONAME.ESP as morvane-script writes it (%s)"
              % browser.status())
        check(browser.script("return document.activeElement.id") == "download",
              "the focus stays on the button pressed from the keyboard")
        for _ in range(8):
            if browser.script("return document.activeElement.id") == "screen":
                break
            ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
                Keys.SHIFT).perform()
        check(browser.script("return document.activeElement.id") == "screen",
              "Shift+Tab goes back to the screen")
        check(browser.script("return Module.page.keysRead().length") == read,
              "Tab, Enter and Shift+Tab off the screen reach the program as no key")
        browser.type("i")
        browser.wait_for_key_wait(6, 10)
        check(browser.script("return Module.page.keysRead()")[read:] == [105],
              "back on the screen, I reaches the program")
    finally:
        browser.close()
    return browser


def plain_http(work, server):
    """On plain http from another machine the page says why it does not start, with the origin
    rule, and the buttons give that reason."""
    port = server.httpd.server_address[1]
    browser = Browser(work, "plain", virtual=False,
                      extra_flags=["--host-resolver-rules=MAP morvane.test 127.0.0.1"])
    try:
        browser.open("http://morvane.test:%d/morvane.html" % port)
        text = wait_for(10, lambda: browser.script(
            "return document.getElementById('text-screen').textContent"))
        origin = "http://morvane.test:%d" % port
        check(origin in text and "https://" in text and "http://localhost" in text and
              "port included" in text,
              "plain http: the page says why MORVANE does not start, and that files stay with "
              "the address and port:\n  " + text.replace("\n", "\n  "))
        for button in ["download", "open"]:
            browser.driver.find_element("id", button).click()
            said = browser.status()
            check("has not started on this plain http page" in said,
                  "plain http: %s gives the true reason (%s)" % (button, said))
    finally:
        browser.close()
    return browser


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
        both = {"NONAME.ESP": expected, "NONAME.ESP.chain": expected_chain}
        got = download(browser)
        check(got == both, "Download record gives NONAME.ESP, the 25 lines, and its chain, as "
                           "morvane-script writes them (got %s)" % describe(got))
        browser.collect_logs()
        browser.open(server.url)
        expect_frame(browser, 1, frames[0], "title again after the reload")
        got = download(browser)
        check(got == both, "after the reload: the same 25 lines and chain, byte for byte (got "
                           "%s, %s)" % (describe(got), browser.status()))
        chain = browser.driver.execute_script(
            "return Array.from(FS.readFile('/morvane/NONAME.ESP.chain'))")
        check(bytes(chain) == expected_chain,
              "after the reload: the record's hash chain as morvane-script writes it")
    finally:
        browser.close()
    return browser


def chain_unwritable(work, server):
    """A folder where the record's chain belongs: the trial is kept, and the page says that its
    chain line could not be written."""
    browser = Browser(work, "chain-unwritable", virtual=True)
    try:
        browser.open(server.url)
        browser.wait_for_key_wait(1, 10) or die("the page never waited for its first key")
        browser.script("FS.mkdir('/morvane/NONAME.ESP.chain')")
        browser.type(" t")
        browser.wait_for_key_wait(3, 10) or die("the test never waited for its first answer")
        check(browser.status().find("chain") < 0, "before the answer the page says nothing of the "
                                                  "chain (%s)" % browser.status())
        browser.type("1")
        kept = wait_for_lines(browser, "NONAME.ESP", 1)
        told = browser.status()
        check(kept and "could not be written" in told and "NONAME.ESP.chain" in told,
              "a folder in the chain's place: the trial kept, and the page says its chain line "
              "could not be written (%s)" % told)
    finally:
        browser.close()
    return browser


def report_on(report, record):
    """morvane-report's reading of a record file: its trials and its chain's status (None when
    it has no chain), or None and the report's complaint."""
    done = subprocess.run([report, "--format", "json", record], capture_output=True, text=True,
                          check=False)
    if done.returncode != 0:
        return None, done.stderr.strip()
    entry = json.loads(done.stdout)["inputs"][0]
    return entry["trials"], (entry["chain"] or {}).get("status")


def wait_for_lines(browser, name, count):
    """Until the page's folder holds `count` lines in `name` and the program waits for a key."""
    return wait_for(20, lambda: (browser.stored(name) or b"").count(b"\n") == count and
                    browser.script("return Module.page.waitingForKey()"))


def two_tabs(work, server, script, report):
    """Two tabs of one browser: the second waits while the first runs and starts only once the
    first has let go and the person says so; every line and file of both is kept."""
    browser = Browser(work, "tabs", virtual=True)
    try:
        first = browser.driver.current_window_handle
        browser.open(server.url)
        browser.wait_for_key_wait(1, 10) or die("the first tab never waited for its first key")

        # The second tab opens before the first makes its record, so a copy of the folder it
        # read now would lack it.
        second = browser.new_tab()
        browser.open(server.url)
        shown = "return !document.getElementById(arguments[0]).hidden"
        waiting = wait_for(10, lambda: browser.script(shown, "elsewhere"))
        told = browser.script("return document.getElementById('elsewhere').textContent")
        check(waiting and "another tab" in told and not browser.script(shown, "take-over") and
              browser.key_waits() == 0,
              "second tab: says the program is open in another tab, offers nothing yet, and "
              "does not start")
        browser.type(" ")
        # With no screen to take it, Space scrolls the page: back to the top before the click.
        browser.script("window.scrollTo({top: 0, behavior: 'instant'})")
        browser.driver.find_element("id", "download").click()
        check(browser.key_waits() == 0 and "another tab" in browser.status(),
              "second tab: neither a key nor Download record reaches the files (%s)"
              % browser.status())

        browser.driver.switch_to.window(first)
        browser.type(" cftaba")
        browser.type(Keys.ENTER)
        browser.type("qt1234q")
        check(wait_for_lines(browser, "TABA.ESP", 4), "first tab: a new record TABA.ESP, 4 trials")
        first_lines = browser.stored("TABA.ESP")
        browser.type("q")  # at the menu: the program ends and lets go of the files
        wait_for(10, lambda: "has ended" in browser.status())
        got = download(browser)
        check(got.get("TABA.ESP") == first_lines and "TABA.ESP.chain" in got,
              "first tab, ended: Download record still gives its record and chain, read afresh "
              "(got %s)" % describe(got))
        browser.driver.switch_to.window(second)
        offered = wait_for(10, lambda: browser.script(shown, "take-over"))
        offered or die("second tab: no offer to start once the first tab's program has ended")
        check(offered, "second tab: offers to start once the first tab's program has ended")
        browser.driver.find_element("id", "take-over").click()
        browser.wait_for_key_wait(1, 10) or die("the second tab never started")
        browser.type(" t5q")
        check(wait_for_lines(browser, "TABA.ESP", 5), "second tab: its trial goes to TABA.ESP")
        record = browser.stored("TABA.ESP")
        check(record[:len(first_lines)] == first_lines,
              "second tab: the first tab's four lines stand before its own")
        browser.driver.switch_to.window(first)
        browser.driver.find_element("id", "download").click()
        check(wait_for(5, lambda: "now runs in another tab" in browser.status()),
              "first tab, ended: its buttons leave the files to the tab that runs now (%s)"
              % browser.status())
        browser.driver.switch_to.window(second)
        got = download(browser)
        trials, chain = report_on(report, os.path.join(browser.downloads, "TABA.ESP"))
        check(got.get("TABA.ESP") == record and trials == 5 and chain == "intact",
              "second tab: TABA.ESP downloaded with its chain, 5 trials, %s by morvane-report "
              "(got %s)" % (chain, describe(got)))

        # With both closed, a third tab finds every file as the second left it.
        browser.driver.close()
        browser.driver.switch_to.window(first)
        third = browser.new_tab()
        browser.driver.switch_to.window(first)
        browser.driver.close()
        browser.driver.switch_to.window(third)
        browser.open(server.url)
        browser.wait_for_key_wait(1, 10) or die("the third tab never started")
        names = browser.script("return FS.readdir('/morvane').filter(n => n[0] !== '.').sort()")
        check(names == ["ESPPARAM.DAT", "TABA.ESP", "TABA.ESP.chain"] and
              browser.stored("TABA.ESP") == record and
              browser.stored("TABA.ESP.chain") == got.get("TABA.ESP.chain"),
              "a third tab: the settings, TABA.ESP's 5 lines and its chain are stored (%s)"
              % names)
    finally:
        browser.close()
    return browser


def record_travels(work, server, script, report):
    """A record leaves the page with its chain and comes back with it, read by morvane-report
    as intact both times; a replaced record's chain goes only when the person says so; what is
    not a record line is counted before anything is kept."""
    _, made = scripted(script, work, "travel-scripted", " t12345q")
    _, other_made = scripted(script, work, "travel-other", " t5q")
    with open(os.path.join(made, "NONAME.ESP"), "rb") as file:
        record = file.read()
    with open(os.path.join(made, "NONAME.ESP.chain"), "rb") as file:
        chain = file.read()
    with open(os.path.join(other_made, "NONAME.ESP"), "rb") as file:
        other = file.read()
    browsers = []
    out = Browser(work, "travel-out", virtual=True)
    browsers.append(out)
    try:
        out.open(server.url)
        out.wait_for_key_wait(1, 10) or die("the page never waited for its first key")
        out.type(" t12345q")
        wait_for_lines(out, "NONAME.ESP", 5)
        got = download(out)
        check(got == {"NONAME.ESP": record, "NONAME.ESP.chain": chain},
              "Download record: the record and its chain as morvane-script writes them (got %s)"
              % describe(got))
        read = report_on(report, os.path.join(out.downloads, "NONAME.ESP"))
        check(read == (5, "intact"), "morvane-report on the two downloaded files: 5 trials, "
                                     "intact (got %s, %s)" % read)
    finally:
        out.close()

    uploads = os.path.join(work, "travel-uploads")
    os.makedirs(os.path.join(uploads, "other"))
    for name in ["NONAME.ESP", "NONAME.ESP.chain"]:
        shutil.copy(os.path.join(out.downloads, name), uploads)
    os.makedirs(os.path.join(uploads, "mismatch"))
    shutil.copy(os.path.join(uploads, "NONAME.ESP"), os.path.join(uploads, "mismatch"))
    shutil.copy(os.path.join(other_made, "NONAME.ESP.chain"), os.path.join(uploads, "mismatch"))
    replacement = os.path.join(uploads, "other", "noname.esp")
    with open(replacement, "wb") as file:
        file.write(other)
    shutil.copy(os.path.join(other_made, "NONAME.ESP.chain"),
                os.path.join(uploads, "other", "OTHER.ESP.chain"))
    noise = os.path.join(uploads, "noise.esp")
    with open(noise, "wb") as file:
        file.write(random.Random(27).randbytes(5000))
    mixed_bytes = record + b"seen the cards at 3 o'clock\r\n\r\n"
    mixed = os.path.join(uploads, "mixed.esp")
    with open(mixed, "wb") as file:
        file.write(mixed_bytes)

    back = Browser(work, "travel-in", virtual=True)
    browsers.append(back)
    try:
        back.open(server.url)
        back.wait_for_key_wait(1, 10) or die("the page never waited for its first key")
        back.choose_files(os.path.join(uploads, "NONAME.ESP"),
                          os.path.join(uploads, "NONAME.ESP.chain"))
        kept = wait_for(5, lambda: "NONAME.ESP and its chain are kept here (5 record lines; "
                        "the chain: intact)" in back.status())
        check(kept and back.stored("NONAME.ESP") == record and back.stored("NONAME.ESP.chain") == chain,
              "Open record takes the record and its chain together, the chain checked as "
              "intact (%s)" % back.status())
        got = download(back)
        read = report_on(report, os.path.join(back.downloads, "NONAME.ESP"))
        check(got == {"NONAME.ESP": record, "NONAME.ESP.chain": chain} and read == (5, "intact"),
              "downloaded again after the round trip: the same two files, intact by "
              "morvane-report (got %s; %s, %s)" % ((describe(got),) + read))

        # Another record's chain under this record's chain name.
        back.choose_files(os.path.join(uploads, "mismatch", "NONAME.ESP"),
                          os.path.join(uploads, "mismatch", "NONAME.ESP.chain"))
        question = back.answer_question(accept=False)
        check(question is not None and "(changed)" in question and
              back.stored("NONAME.ESP") == record and back.stored("NONAME.ESP.chain") == chain,
              "a chain that does not bear its record out is named before anything is kept; no "
              "keeps nothing (%s)" % question)

        # A record alone in place of one with a chain: the question names the chain too.
        back.choose_files(replacement)
        question = back.answer_question(accept=False)
        check(question is not None and "NONAME.ESP.chain" in question and
              back.stored("NONAME.ESP") == record and back.stored("NONAME.ESP.chain") == chain,
              "a record alone over one with a chain asks about both; no leaves both as they "
              "were (%s)" % question)
        back.choose_files(replacement)
        back.answer_question(accept=True)
        check(wait_for(5, lambda: back.stored("NONAME.ESP") == other) and
              back.stored("NONAME.ESP.chain") is None,
              "yes: the new record is kept and the old record's chain is not left beside it")

        back.choose_files(replacement, os.path.join(uploads, "other", "OTHER.ESP.chain"))
        check(wait_for(5, lambda: "is not the chain of noname.esp" in back.status()),
              "a chain file of another record's name is refused (%s)" % back.status())

        back.choose_files(noise)
        said = wait_for(5, lambda: "noise.esp is not a record file: none of its" in back.status())
        check(said and back.stored("NOISE.ESP") is None,
              "5,000 random bytes are not kept as a record (%s)" % back.status())

        back.choose_files(mixed)
        question = back.answer_question(accept=False)
        check(question is not None and
              "5 record lines and 2 lines that are not record lines" in question and
              back.stored("MIXED.ESP") is None,
              "a record with two lines of other text: the page counts them and asks first (%s)"
              % question)
        back.choose_files(mixed)
        back.answer_question(accept=True)
        check(wait_for(5, lambda: back.stored("MIXED.ESP") == mixed_bytes) and
              "(5 record lines and 2 lines that are not record lines)" in back.status(),
              "yes: kept as it stands, and the page says what it holds (%s)" % back.status())
    finally:
        back.close()
    return browsers


def main():
    if len(sys.argv) != 4:
        die("usage: browser_test.py WEB_BUILD MORVANE_SCRIPT MORVANE_REPORT")
    web_build, script, report = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    for name in PAGE_FILES:
        if not os.path.isfile(web_build + name):
            die("%s%s is missing: build the web edition with make web" % (web_build, name))
    for tool in [CHROMIUM, CHROMEDRIVER, "/usr/bin/convert", script, report]:
        if not os.access(tool, os.X_OK):
            die(tool + " is missing")
    work = tempfile.mkdtemp(prefix="morvane-web-")
    server = Server(web_build)
    browsers = []
    try:
        browsers += real_time_start(work, server, script)
        browsers.append(menu_walk(work, server, script))
        browsers.append(keys_and_screen(work, server, script))
        browsers.append(full_run(work, server, script))
        browsers.append(chain_unwritable(work, server))
        browsers.append(open_record(work, server, script))
        browsers.append(two_tabs(work, server, script, report))
        browsers += record_travels(work, server, script, report)
        browsers.append(layout(work, server, script))
        browsers.append(touch_run(work, server, script))
        browsers.append(keyboard_alone(work, server, script))
        browsers.append(plain_http(work, server))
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
    sys.exit(1 if browser_support.failures else 0)


if __name__ == "__main__":
    main()
