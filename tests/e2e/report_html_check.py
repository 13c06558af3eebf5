"""The HTML report in headless chromium; see report_html_test.sh."""
import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

BUILD = sys.argv[1]
LINE = "{t}{a}{o}2{s}11{y}1993- 7- 414:{m:2d}:{sec:2d}    3NONAME  "


def records(folder):
    lines = []
    for i in range(60):
        t, a = i % 5 + 1, (i * 3) % 5 + 1
        s = ["41523", "12345", "54321", "31452", "25314"][i % 5]
        lines.append(LINE.format(t=t, a=a, o="H" if t == a else "M", s=s,
                                 y="C" if i < 30 else "P", m=i * 5 // 60, sec=i * 5 % 60))
    with open(os.path.join(folder, "A.ESP"), "w", newline="") as out:
        out.write("".join(line + "\r\n" for line in lines))
    with open(os.path.join(folder, "B.ESP"), "w", newline="") as out:
        out.write("".join(line + "\r\n" for line in lines[:25]) + "not a record line\r\n")


def main(work):
    records(work)
    page = os.path.join(work, "report.html")
    subprocess.run([os.path.join(BUILD, "morvane-report"), "--format", "html", "--output", page,
                    work], check=True, timeout=60)
    with open(page) as html:
        content = html.read()
    for outside in ("http://", "https://", "src=", "<script", "<link"):
        # SVG carries its namespace as a name, never as a request.
        if outside == "http://":
            content_without_ns = content.replace("http://www.w3.org/", "")
            assert outside not in content_without_ns, "the page refers outside: " + outside
        else:
            assert outside not in content, "the page loads something: " + outside

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + os.path.join(work, "profile")):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        driver.set_window_size(1200, 900)
        driver.get("file://" + page)
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        assert not errors, "console errors: %s" % errors
        for chart in ("cumulative", "runs", "breakdown"):
            size = driver.execute_script(
                "const svg = document.querySelector('#chart-' + arguments[0] + ' svg');"
                "if (!svg) return null;"
                "const box = svg.getBoundingClientRect();"
                "const drawn = svg.querySelectorAll('path, use, rect').length;"
                "return [box.width, box.height, drawn];", chart)
            assert size is not None, chart + ": no chart in the page"
            assert size[0] > 0 and size[1] > 0, chart + ": drawn at %s" % size
            assert size[2] > 5, chart + ": nothing drawn in it"
        title = driver.execute_script("return document.title")
        assert title == "MORVANE report", title
        text = driver.execute_script("return document.body.innerText")
        assert "If only chance were at work" in text
        assert "not 43 characters long" in text, "the skipped line is listed"
        # Each chart's glyphs are its own: no id is defined twice.
        duplicates = driver.execute_script(
            "const seen = new Set(); const twice = [];"
            "for (const e of document.querySelectorAll('[id]')) {"
            "  if (seen.has(e.id)) twice.push(e.id); seen.add(e.id); }"
            "return twice;")
        assert not duplicates, "ids defined twice: %s" % duplicates[:5]
    finally:
        driver.quit()
    print("the HTML report opens cleanly with its three charts")


if not os.path.exists("/usr/bin/chromium") or not os.path.exists("/usr/bin/chromedriver"):
    print("FAIL: chromium and chromium-driver are needed (scripts/setup.sh test installs them)")
    sys.exit(1)
scratch = tempfile.mkdtemp()
try:
    main(scratch)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
