#!/usr/bin/python3
"""A study's pages in a real browser: morvane-server serving the web edition's study folder,
and headless Chromium taking part through the participants' page.

Usage: study_browser_test.py WEB_BUILD MORVANE_SERVER MORVANE_REPORT

With MORVANE_STUDY_SCREENSHOTS=FOLDER the classroom case saves the participants' page of a
finished run (study_participant.png) and the researcher's page (study_researcher.png) there.

Each case starts its own server on 127.0.0.1 with a fresh study folder and stops it, also when
the case fails. The page's timers run at once (its clock moves by each timer's length), so a
run's feedback takes no real time; the server's clock and the fetches are real.
"""

import base64
import http.server
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import urllib.error
import urllib.request

from selenium.webdriver.common.action_chains import ActionChains

import browser_support
from browser_support import FAST_TIMERS, check, chromium_options, start_chromium, wait_for

TRIALS = 10
PLAN = {"study": "Classroom study of the browser test", "test_type": "C",
        "runs_per_participant": 1, "trials_per_run": TRIALS, "colour": "2", "sound": "4",
        "visual": "1", "max_trials": 1000, "looks": [500, 1000], "stop_bf": 10,
        "priors": ["uniform"], "blind": False}

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def close_all(*things):
    """Closes each of `things` in turn, passing over the None of one a case never made."""
    for thing in things:
        if thing is not None:
            thing.close()


class StudyServer:
    """morvane-server on a free loopback port over a fresh folder, serving `static`."""

    def __init__(self, server, work, name, plan, static):
        self.folder = os.path.join(work, name)
        os.makedirs(self.folder)
        plan_file = os.path.join(self.folder, "plan.json")
        with open(plan_file, "w") as out:
            json.dump(plan, out, indent=2)
        self.port = free_port()
        self.process = subprocess.Popen(
            [server, "--plan", plan_file, "--data", os.path.join(self.folder, "data"),
             "--listen", "127.0.0.1:%d" % self.port, "--static", static],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = {}
        for _ in range(3):
            line = self.process.stdout.readline()
            if ": " in line:
                key, value = line.rstrip("\n").split(": ", 1)
                self.lines[key] = value
        if "participants" not in self.lines:
            self.close()
            raise RuntimeError("morvane-server did not start")
        self.url = self.lines["participants"]

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Browser:
    """Headless Chromium with a fresh profile of its own; `phone` emulates a touch phone."""

    def __init__(self, work, name, phone=False):
        options = chromium_options(os.path.join(work, name + "-profile"), "1000,1300")
        if phone:
            options.add_experimental_option("mobileEmulation", {
                "deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 3.0, "touch": True},
                "userAgent": "Mozilla/5.0 (Linux; Android 13) Mobile"})
        self.phone = phone
        self.driver = start_chromium(options)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FAST_TIMERS})

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def key_waits(self):
        return self.script("return window.Module && Module.page ? Module.page.keyWaits() : 0")

    def kept(self):
        return self.script("return window.Module && Module.study ? Module.study.kept() : {}")

    def text(self, element):
        return self.driver.find_element("id", element).text

    def press(self, key, seconds=30):
        """One key (a tap on the page's key for a phone); back once the program waits again."""
        count = self.key_waits()
        if self.phone:
            self.driver.find_element("css selector", '[data-key="%s"]' % key).click()
        else:
            ActionChains(self.driver).send_keys(key).perform()
        return wait_for(seconds, lambda: self.key_waits() > count and
                        self.script("return Module.page.waitingForKey()"))

    def start(self, url):
        """Opens the page, agrees, and waits for the title screen's key."""
        self.driver.get(url)
        wait_for(10, lambda: self.script("return document.getElementById('agree') !== null"))
        self.driver.find_element("id", "agree").click()
        return wait_for(60, lambda: self.key_waits() >= 1)

    def answer(self, count):
        for _ in range(count):
            if not self.press(str(random.randint(1, 5))):
                return False
        return True

    def close(self):
        self.driver.quit()


def external_requests(browser, origin):
    """Every address the page asked for that is not the study server's."""
    asked = []
    for entry in browser.driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            url = message["params"]["request"]["url"]
            # The browser's own pages (chrome://) are not the page's.
            if url.split(":", 1)[0] in ("http", "https", "ws", "wss") and not url.startswith(origin):
                asked.append(url)
    return asked


def full_run_with_reload(work, server_binary, static):
    """One participant: the title and the consent step, a reload in the middle of the run that
    goes on where it stopped, the run's end with the receipts verified against the log."""
    server = StudyServer(server_binary, work, "reload", PLAN, static)
    browser = None
    try:
        browser = Browser(work, "reload")
        check(browser.start(server.url), "the participants' page starts the program")
        check(browser.text("study-title") == PLAN["study"], "the page shows the study's title")
        check("https" in browser.text("https-note"), "the page says that https protects the token")
        check(browser.press(" ") and browser.press("t"), "title, menu, a test run begun")
        check(browser.answer(4), "four trials answered")
        before = browser.kept()
        check(len(before.get("receipts", [])) == 4, "four receipts kept in the browser")
        browser.driver.refresh()
        check(browser.start(server.url), "after a reload the page starts again")
        after = browser.kept()
        check(after.get("token") == before["token"] and after.get("participant") == before["participant"],
              "the reload goes on as the same participant, its token kept")
        check(browser.press(" ") and browser.press("t"), "title, menu, the run again")
        check(browser.answer(TRIALS - 4), "the run's other trials answered")
        verdict = wait_for(15, lambda: browser.kept().get("verdict"))
        receipts = browser.kept().get("receipts", [])
        check([r["index"] for r in receipts] == list(range(receipts[0]["index"], receipts[0]["index"] + TRIALS)),
              "the run's trials are one run, in order, none twice: %s" % [r["index"] for r in receipts])
        check(verdict and verdict.get("trials") == TRIALS and "fault" not in verdict,
              "the receipts check against the log: %s" % verdict)
        result = browser.text("study-result")
        check("Your %d trials are in the study's log: checkpoint" % TRIALS in result and "verified" in result,
              "the page says so: %r" % result)
        outside = external_requests(browser, server.url.rstrip("/"))
        check(outside == [], "the page asks for nothing outside the study's server: %s" % outside[:3])
    finally:
        close_all(browser, server)


class Proxy:
    """Between the page and the server, on another loopback port: each request is given to
    `answer`, which passes it on as it is unless a kind of proxy does otherwise."""

    def __init__(self, upstream):
        self.upstream = upstream.rstrip("/")
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def pass_on(self, method, body):
                """The server's answer to the request: status, content and its type."""
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() in ("authorization", "content-type")}
                request = urllib.request.Request(proxy.upstream + self.path, data=body,
                                                 headers=headers, method=method)
                try:
                    with urllib.request.urlopen(request, timeout=10) as reply:
                        return reply.status, reply.read(), reply.headers.get("Content-Type")
                except urllib.error.HTTPError as error:
                    return error.code, error.read(), error.headers.get("Content-Type")

            def send(self, status, content, kind, extra=()):
                self.send_response(status)
                self.send_header("Content-Type", kind or "application/octet-stream")
                self.send_header("Content-Length", str(len(content)))
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(content)

            def do_GET(self):
                proxy.answer(self, "GET", None)

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                proxy.answer(self, "POST", self.rfile.read(length) if length else None)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def answer(self, request, method, body):
        request.send(*request.pass_on(method, body))

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class ForgingProxy(Proxy):
    """Every request passed on as it is, but /api/checkpoint answered with the server's
    checkpoint whose root is changed and whose signature is kept, as a server showing a log it
    did not sign would."""

    def answer(self, request, method, body):
        status, content, kind = request.pass_on(method, body)
        if request.path.split("?")[0] == "/api/checkpoint" and status == 200:
            content = forged(content.decode()).encode()
        request.send(status, content, kind)


def forged(note):
    """The signed note with the first byte of its root hash changed."""
    lines = note.split("\n")
    root = bytearray(base64.b64decode(lines[2]))
    root[0] ^= 0x01
    lines[2] = base64.b64encode(bytes(root)).decode()
    return "\n".join(lines)


def forged_checkpoint(work, server_binary, static):
    """A run whose checkpoint is forged on the way: the page's check refuses it and says so."""
    server = StudyServer(server_binary, work, "forged", PLAN, static)
    proxy = browser = None
    try:
        proxy = ForgingProxy(server.url)
        browser = Browser(work, "forged")
        check(browser.start(proxy.url), "the page starts through the forging proxy")
        check(browser.press(" ") and browser.press("t") and browser.answer(TRIALS),
              "a whole run answered through the proxy")
        verdict = wait_for(15, lambda: browser.kept().get("verdict"))
        check(verdict is not None and "signature" in verdict.get("fault", ""),
              "the receipts' check refuses the forged checkpoint: %s" % verdict)
        result = browser.text("study-result")
        check("do NOT check" in result and "verified" not in result,
              "the page says the receipts do not check: %r" % result)
    finally:
        close_all(browser, proxy, server)


UNKNOWN = json.dumps({"error": "The store lost its database while keeping the request: it may "
                              "have been kept or not. Send the same request again to find out.",
                     "outcome": "unknown"}).encode()


class UnsureProxy(Proxy):
    """POSTs passed on as they are, but the Nth of a kind (`enrol`, `deal`, `answer`, resendings
    counted) met as a store that lost its database during the commit: `after` passes it on and
    answers 503 outcome unknown in place of the reply, `before` answers 503 without passing it
    on, `reset` passes it on and closes the connection with no reply. `schedule` maps (kind, N)
    to one of those; `always` applies one to every POST of a kind. Every POST is logged as
    (kind, path, what was done)."""

    def __init__(self, upstream, schedule, always=None):
        self.schedule = dict(schedule)
        self.always = always or {}
        self.counts = {}
        self.log = []
        self.lock = threading.Lock()
        super().__init__(upstream)

    def answer(self, request, method, body):
        if method != "POST":
            super().answer(request, method, body)
            return
        path = request.path.split("?")[0]
        kind = ("enrol" if path == "/api/participants" else "deal" if path == "/api/trials"
                else "answer" if path.endswith("/answer") else "other")
        with self.lock:
            self.counts[kind] = self.counts.get(kind, 0) + 1
            action = self.always.get(kind) or self.schedule.get((kind, self.counts[kind]), "pass")
            self.log.append((kind, path, action))
        if action != "before":
            status, content, content_type = request.pass_on("POST", body)
        if action == "pass":
            request.send(status, content, content_type)
        elif action == "reset":
            request.close_connection = True
        else:
            request.send(503, UNKNOWN, "application/json", [("Retry-After", "1")])


def outcomes_unknown(work, server_binary, static):
    """A run whose enrolment, deals and answers meet 503 outcome unknown and lost replies, kept
    by the server or not: the page sends each again, goes on with a deal's open trial, takes a
    second answer's 409 as its result, and ends with every trial kept once, its receipts the
    store's lines. A store that stays unavailable stops the page, saying how often it asked."""
    server = StudyServer(server_binary, work, "unknown", PLAN, static)
    proxy = browser = None
    schedule = {("enrol", 1): "after", ("answer", 1): "after", ("deal", 2): "after",
                ("answer", 3): "before", ("deal", 4): "reset", ("answer", 5): "reset",
                ("answer", 7): "before", ("answer", 8): "before", ("deal", 8): "after"}
    try:
        proxy = UnsureProxy(server.url, schedule)
        browser = Browser(work, "unknown")
        check(browser.start(proxy.url), "the page starts through the unsure proxy")
        check(browser.press(" ") and browser.press("t") and browser.answer(TRIALS),
              "a whole run answered through enrolment, deals and answers of unknown outcome")
        verdict = wait_for(15, lambda: browser.kept().get("verdict"))
        kept = browser.kept()
        receipts = kept.get("receipts", [])
        faults = [(kind, action) for kind, _, action in proxy.log if action != "pass"]
        check(len(faults) == len(schedule), "every fault of the schedule was met: %s" % faults)
        check([r["index"] for r in receipts] == list(range(1, TRIALS + 1)),
              "the run's trials are one run, in order, none twice: %s" % [r["index"] for r in receipts])
        check(len({r["entry"] for r in receipts}) == TRIALS and len({r["trial"] for r in receipts}) == TRIALS,
              "each receipt its own trial and entry")
        check(verdict and verdict.get("trials") == TRIALS and "fault" not in verdict,
              "the receipts check against the log: %s" % verdict)
        export = os.path.join(work, "unknown-export.tar")
        with open(export, "wb") as out:
            out.write(admin_get(server, "/api/export"))
        with tarfile.open(export) as tar:
            names = [n for n in tar.getnames() if n.startswith("records/") and n.endswith(".ESP")]
            mine = "records/P%04d.ESP" % int(kept.get("participant") or 0)
            stored = (tar.extractfile(mine).read().decode().split("\r\n")[:-1]
                      if mine in names else [])
        check(stored == [r["line"] for r in receipts],
              "the participant's stored lines are the receipts' lines, in order: %d stored" % len(stored))
        check(len(names) == 1, "the enrolment made twice left one participant with trials: %s" % names)
        check(all(r["answer"] is not None for r in receipts),
              "every answer sent again is known as the page's own")
        status = browser.text("study-status")
        check("asking again" not in status and "cannot go on" not in status,
              "the page says nothing more once the answers are known: %r" % status)
    finally:
        close_all(browser, proxy, server)

    server = StudyServer(server_binary, work, "unavailable", PLAN, static)
    proxy = browser = None
    try:
        proxy = UnsureProxy(server.url, {}, always={"answer": "before"})
        browser = Browser(work, "unavailable")
        check(browser.start(proxy.url), "the page starts before a store that stays unavailable")
        check(browser.press(" ") and browser.press("t"), "title, menu, a test run begun")
        ActionChains(browser.driver).send_keys("3").perform()
        refused = wait_for(30, lambda: "cannot go on" in browser.text("study-status")
                           and browser.text("study-status"))
        check(bool(refused) and "503" in refused and "(sent 5 times)" in refused,
              "the page stops, saying the answer was refused after 5 sendings: %r" % refused)
        sent = [path for kind, path, _ in proxy.log if kind == "answer"]
        check(len(sent) == 5 and len(set(sent)) == 1, "the one answer was sent 5 times: %s" % sent)
        check(browser.kept().get("receipts") == [], "no receipt is kept for it")
    finally:
        close_all(browser, proxy, server)


class Researcher:
    """The researcher's page in a browser of its own, downloads going to `downloads`."""

    def __init__(self, work, name, url):
        self.downloads = os.path.join(work, name + "-downloads")
        os.makedirs(self.downloads)
        self.browser = Browser(work, name)
        self.browser.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                            {"behavior": "allow", "downloadPath": self.downloads})
        self.browser.driver.get(url)

    def latest(self):
        return self.browser.script("return window.researcherPage ? researcherPage.latest() : null")

    def text(self):
        return self.browser.driver.find_element("tag name", "main").text

    def close(self):
        self.browser.close()


def admin_get(server, path):
    token = server.lines["researcher"].split("#", 1)[1]
    request = urllib.request.Request(server.url.rstrip("/") + path,
                                     headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return reply.read()


def report_over_export(work, server, report_binary):
    """morvane-report's JSON over the records of the study's export."""
    folder = os.path.join(work, "export")
    archive = os.path.join(work, "export.tar")
    with open(archive, "wb") as out:
        out.write(admin_get(server, "/api/export"))
    with tarfile.open(archive) as tar:
        tar.extractall(folder)
    done = subprocess.run([report_binary, "--format", "json", os.path.join(folder, "records")],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        return None
    return json.loads(done.stdout)


def take_part(browser, url, outcome):
    """A whole run in one browser; `outcome` gets the verdict, or the first step that failed."""
    try:
        if not browser.start(url):
            outcome["fault"] = "the page did not start"
        elif not (browser.press(" ") and browser.press("t") and browser.answer(TRIALS)):
            outcome["fault"] = "the run did not go through"
        else:
            outcome["verdict"] = wait_for(20, lambda: browser.kept().get("verdict"))
            outcome["kept"] = browser.kept()
    except Exception as error:  # the thread's failure is the case's
        outcome["fault"] = repr(error)


def classroom(work, server_binary, report_binary, static):
    """Five participants at once, two of them touch phones, each a whole run; the researcher's
    page open beside them, its figures those morvane-report gives over the export."""
    server = StudyServer(server_binary, work, "classroom", PLAN, static)
    browsers = []
    researcher = None
    try:
        researcher = Researcher(work, "researcher", server.lines["researcher"])
        browsers = [Browser(work, "pupil%d" % i, phone=i >= 3) for i in range(5)]
        outcomes = [{} for _ in browsers]
        threads = [threading.Thread(target=take_part, args=(b, server.url, o))
                   for b, o in zip(browsers, outcomes)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(600)
        for i, outcome in enumerate(outcomes):
            kind = "a touch phone" if browsers[i].phone else "a keyboard"
            verdict = outcome.get("verdict") or {}
            check(verdict.get("trials") == TRIALS and "fault" not in verdict,
                  "participant %d (%s): a whole run, its receipts verified: %s" %
                  (i + 1, kind, outcome.get("fault") or verdict))
        participants = {o.get("kept", {}).get("participant") for o in outcomes}
        check(len(participants) == 5, "five participants, each their own: %s" % sorted(map(str, participants)))
        total = 5 * TRIALS
        shown = wait_for(15, lambda: (researcher.latest() or {}).get("total", {}).get("trials") == total
                         and researcher.latest())
        check(bool(shown), "the researcher's page has every trial from the stream")
        expected = report_over_export(work, server, report_binary)
        check(expected is not None, "morvane-report reads the export's records")
        if shown and expected:
            for key in ("trials", "hits", "hit_rate", "z", "p_at_least", "p_two_sided", "bf10", "ci95"):
                check(shown["total"][key] == expected["total"][key],
                      "the page's %s is morvane-report's over the export: %s" % (key, expected["total"][key]))
            text = researcher.text()
            check("%d participants, %d trials" % (5, total) in text, "the page's text counts them")
            check("%d participants have taken %d runs; 0 stopped early." % (5, 5) in text,
                  "the page lists the participants and their runs")
            check(("%d" % expected["total"]["hits"]) in text and "BF10" in text,
                  "the page's text shows the pooled hits and the Bayes factor")
            check("<svg" in researcher.browser.script("return document.getElementById('chart').innerHTML"),
                  "the cumulative chart is drawn")
        pictures = os.environ.get("MORVANE_STUDY_SCREENSHOTS")
        if pictures:
            browsers[0].driver.save_screenshot(os.path.join(pictures, "study_participant.png"))
            researcher.browser.driver.save_screenshot(os.path.join(pictures, "study_researcher.png"))
        researcher.browser.driver.find_element("id", "export").click()
        archive = os.path.join(researcher.downloads, "study-export.tar")
        check(wait_for(20, lambda: os.path.isfile(archive) and tarfile.is_tarfile(archive)),
              "the export button saves the study's tar")
        check("morvane/" in researcher.browser.driver.find_element("id", "checkpoint").text,
              "the page shows the latest checkpoint")
    finally:
        close_all(*browsers, researcher, server)


def blind_study(work, server_binary, static):
    """Under a blind plan the researcher's page shows counts and the decision, nothing more."""
    plan = dict(PLAN, blind=True, study="A blind study")
    server = StudyServer(server_binary, work, "blind", plan, static)
    browser = researcher = None
    try:
        researcher = Researcher(work, "blind-researcher", server.lines["researcher"])
        browser = Browser(work, "blind-pupil")
        outcome = {}
        take_part(browser, server.url, outcome)
        check("verdict" in outcome, "a whole run in the blind study: %s" % outcome.get("fault"))
        shown = wait_for(15, lambda: (researcher.latest() or {}).get("trials") == TRIALS and researcher.latest())
        check(bool(shown) and shown.get("blind") is True, "the page has the blind counts from the stream")
        text = researcher.text()
        check("1 participants, %d trials" % TRIALS in text and "decision: continue" in text,
              "the page's text gives the counts and the decision")
        hidden = [word for word in ("hits", "hit rate", "BF10", "Bayes", "z", "P(X", "interval", "expected")
                  if word in text.split() or (len(word) > 1 and word in text)]
        check(hidden == [], "no figure beyond counts and the decision in the page's text: %s" % hidden)
    finally:
        close_all(browser, researcher, server)


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: study_browser_test.py WEB_BUILD MORVANE_SERVER MORVANE_REPORT")
    static = os.path.join(os.path.abspath(sys.argv[1]), "study")
    server_binary = os.path.abspath(sys.argv[2])
    report_binary = os.path.abspath(sys.argv[3])
    if not os.path.isfile(os.path.join(static, "index.html")):
        sys.exit("no study pages in %s: make web" % static)
    random.seed(7)
    work = tempfile.mkdtemp(prefix="morvane-study-web-")
    try:
        full_run_with_reload(work, server_binary, static)
        forged_checkpoint(work, server_binary, static)
        outcomes_unknown(work, server_binary, static)
        classroom(work, server_binary, report_binary, static)
        blind_study(work, server_binary, static)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % browser_support.failures)
    sys.exit(1 if browser_support.failures else 0)


if __name__ == "__main__":
    main()
