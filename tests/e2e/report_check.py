"""Checks of morvane-report through its command line; see report_test.sh."""
import csv
import io
import json
import math
import os
import stat
import subprocess
import shutil
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

BUILD = sys.argv[1]
REPORT = os.path.join(BUILD, "morvane-report")
SCRIPT = os.path.join(BUILD, "morvane-script")
GOOD = "33H24152311C1993- 7- 414: 5: 9    3NONAME  "
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args, cwd, timeout=60):
    return subprocess.run([REPORT] + args, cwd=cwd, capture_output=True, timeout=timeout)


def no_nan(value):
    raise ValueError("not a JSON number: " + value)


STATS = {"trials", "hits", "hit_rate", "expected_hits", "z", "effect_size", "p_at_least",
         "p_at_most", "p_two_sided", "ci95", "bf10"}
TABLE = {"rows", "chi_square", "df", "p", "p_holm", "min_expected", "warning"}
TEST = {"chi_square", "df", "p"}


def is_number(value):
    return isinstance(value, (int, float)) and not isinstance(value, bool) and math.isfinite(value)


def check_contract(report, where):
    check(report.get("morvane_report") == 1, where + ": schema version 1")
    for key in ("total", "clairvoyance", "precognition"):
        stats = report[key]
        check(STATS <= set(stats), where + ": " + key + " has every STATS key")
        for name in STATS - {"ci95"}:
            check(stats[name] is None or is_number(stats[name]), where + ": " + key + "." + name)
        check(stats["ci95"] is None or (len(stats["ci95"]) == 2 and
                                        all(is_number(v) for v in stats["ci95"])),
              where + ": " + key + ".ci95 is [lo, hi]")
        factors = stats.get("bayes_factors", [])
        check([f["prior"] for f in factors] == ["uniform", "uniform-above-chance", "small-effect"]
              and factors[0]["bf10"] == stats["bf10"] and
              all(f["bf10"] is None or is_number(f["bf10"]) for f in factors) and
              all(f["log10_bf10"] is None or is_number(f["log10_bf10"]) for f in factors),
              where + ": " + key + ".bayes_factors, the uniform one first")
        check((stats["log10_bf10"] is None) == (stats["trials"] == 0),
              where + ": " + key + ".log10_bf10 null only without trials")
    pairs = report["target_by_answer"]
    check(len(pairs) == 5 and all(len(row) == 5 for row in pairs) and
          sum(map(sum, pairs)) == report["total"]["trials"] and
          sum(pairs[i][i] for i in range(5)) == report["total"]["hits"],
          where + ": target_by_answer is the 5 x 5 table of the counted trials")
    check(sum(f["trials"] for f in report["by_file"]) == report["total"]["trials"] and
          sum(f["hits"] for f in report["by_stem"]) == report["total"]["hits"] and
          [f["name"] for f in report["by_file"]] == [i["file"] for i in report["inputs"]],
          where + ": by_file and by_stem add up to the total")
    positions = report["by_position"]
    check([r["position"] for r in positions["rows"]] == list(range(1, 26)) and
          sum(r["trials"] for r in positions["rows"]) == report["total"]["trials"] and
          {"z", "chi_square", "df", "p"} <= set(positions["trend"]),
          where + ": by_position 1..25 adds up to the total")
    check({"runs", "mean", "variance", "binomial_variance", "ratio", "chi_square", "df", "p"} <=
          set(report["run_variance"]) and report["run_variance"]["binomial_variance"] == 4,
          where + ": run_variance keys")
    bias = report["response_bias"]
    check({"trials", "hits", "expected_hits", "z", "p_at_least", "p_at_most", "permutations"} <=
          set(bias) and bias["hits"] == report["total"]["hits"] and
          (bias["p_at_least"] is None) == (report["total"]["trials"] == 0),
          where + ": response_bias keys")
    for key in ("by_symbol", "by_place", "by_time"):
        table = report[key]
        check(TABLE <= set(table), where + ": " + key + " has every TABLE key")
        for row in table["rows"]:
            check(set(row) == {"name", "trials", "hits"}, where + ": " + key + " row keys")
    check({r["name"] for r in report["by_symbol"]["rows"]} <=
          {"clef", "heart", "yin-yang", "clover", "diamond"}, where + ": symbol names")
    check({r["name"] for r in report["by_time"]["rows"]} <= {"shorter", "longer"},
          where + ": time names")
    check(set(report["randomness"]) == {"places", "symbols", "serial", "after_answer"},
          where + ": randomness keys")
    for test in report["randomness"].values():
        check(set(test) == TEST, where + ": TEST keys")
    check({"binomial_tail", "chi_square", "significance", "verdict", "attempts", "hits"} <=
          set(report["as_screens"]), where + ": as_screens keys")
    for entry in report["inputs"]:
        check({"file", "lines", "trials", "skipped", "chain", "after_mark", "other_line_end",
               "also_given_as"} <= set(entry), where + ": input keys")
        chain = entry["chain"]
        if chain is not None:
            check({"status", "lines", "protected_from", "first_changed_line", "head"} <= set(chain)
                  and chain["status"] in ("intact", "changed", "unprotected"), where + ": chain keys")
    for entry in report["runs"]:
        check({"file", "first_line", "date", "start", "type", "trials", "hits", "p_at_least"}
              <= set(entry), where + ": run keys")


def program_records(folder):
    """Two runs written by the program itself, and the summary screen's texts for them."""
    keys = "xT1234512345123451234512345T3333333333{wait:30000}3333333333QAQQ"
    subprocess.run([SCRIPT, "--keys", keys, "--seed", "3", "--events", "events.txt"],
                   cwd=folder, check=True, timeout=120)
    texts = {}
    with open(os.path.join(folder, "events.txt")) as events:
        for line in events:
            parts = line.rstrip("\n").split(" ", 4)
            if len(parts) == 5 and parts[1] == "text":
                texts[(int(parts[2]), int(parts[3]))] = parts[4]
    return texts


def snapshot(folder):
    """Every name under the folder with its kind and bytes, to show that nothing changed."""
    seen = {}
    for root, dirs, names in os.walk(folder):
        for name in dirs + names:
            path = os.path.join(root, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISREG(mode):
                with open(path, "rb") as source:
                    seen[path] = ("file", source.read())
            elif stat.S_ISLNK(mode):
                seen[path] = ("link", os.readlink(path))
            else:
                seen[path] = ("other", stat.S_IFMT(mode))
    return seen


def check_inputs_never_written(work):
    """No output may name an input, its chain or a record, under any spelling; exit 1 and the
    folder exactly as it was, the inputs' bytes included."""
    safe = os.path.join(work, "safe")
    recs = os.path.join(safe, "recs")
    os.makedirs(recs)
    program_records(recs)
    os.remove(os.path.join(recs, "events.txt"))
    check(os.path.exists(os.path.join(recs, "NONAME.ESP.chain")), "safe: the program wrote a chain")
    with open(os.path.join(safe, "trials.txt"), "w", newline="") as out:
        out.write(GOOD + "\r\n")
    with open(os.path.join(safe, "data.png"), "w", newline="") as out:
        out.write(GOOD + "\r\n")
    os.symlink("recs/NONAME.ESP", os.path.join(safe, "link.txt"))
    os.symlink("recs/NONAME.ESP.chain", os.path.join(safe, "chain-link.txt"))
    os.symlink("recs/NONAME.ESP", os.path.join(safe, "link.png"))
    os.link(os.path.join(recs, "NONAME.ESP"), os.path.join(safe, "hard.txt"))
    cases = [
        ("the input itself", ["--output", "recs/NONAME.ESP", "recs/NONAME.ESP"]),
        ("the input spelt with ./ and ..", ["--output", "./recs/../recs/NONAME.ESP", "recs"]),
        ("a record in an input folder", ["--output", "recs/NONAME.ESP", "recs"]),
        ("a new record name in an input folder", ["--output", "recs/NEW.ESP", "recs"]),
        ("the input's chain", ["--output", "recs/NONAME.ESP.chain", "recs/NONAME.ESP"]),
        ("a chain name in an input folder", ["--output", "recs/OTHER.ESP.chain", "recs"]),
        ("a record name anywhere", ["--output", "elsewhere.ESP", "trials.txt"]),
        ("a record name in small letters", ["--output", "elsewhere.esp", "trials.txt"]),
        ("a chain name anywhere", ["--output", "x.esp.CHAIN", "trials.txt"]),
        ("an input not named as a record", ["--output", "trials.txt", "trials.txt"]),
        ("an input folder", ["--output", "recs", "recs"]),
        ("a link to the input", ["--output", "link.txt", "recs"]),
        ("a hard link to the input", ["--output", "hard.txt", "recs/NONAME.ESP"]),
        ("a link to the input's chain", ["--output", "chain-link.txt", "recs"]),
        ("a chart over the input", ["--chart", "data.png", "data.png"]),
        ("a chart through a link to the input", ["--chart", "link.png", "recs"]),
        ("a chart refused beside a good output",
         ["--output", "fine.txt", "--chart", "link.png", "recs"]),
        ("a good chart beside a refused output",
         ["--chart", "fine.svg", "--output", "./trials.txt", "trials.txt"]),
    ]
    for what, args in cases:
        before = snapshot(safe)
        result = run(["--format", "json"] + args, safe)
        message = result.stderr.decode()
        check(result.returncode == 1, "refused, " + what + ": exit " + str(result.returncode) +
              " " + message)
        check("never writes" in message and "Usage" in message, "refused, " + what + ": " + message)
        check(result.stdout == b"", "refused, " + what + ": nothing on standard output")
        check(snapshot(safe) == before, "refused, " + what + ": every file as it was")
    # Two outputs naming one file: the later one would replace the earlier.
    with open(os.path.join(safe, "old.svg"), "w") as out:
        out.write("kept")
    os.symlink("old.svg", os.path.join(safe, "old-link.svg"))
    for what, args in [
            ("the report and a chart", ["--output", "both.svg", "--chart", "both.svg"]),
            ("two charts, a new name spelt two ways",
             ["--chart", "./new.svg", "--chart-kind", "runs", "--chart", "new.svg"]),
            ("a chart through a link to another", ["--chart", "old.svg", "--chart", "old-link.svg"]),
            ("the report and a chart in a folder spelt two ways",
             ["--output", "recs/../two.svg", "--chart", "two.svg"])]:
        before = snapshot(safe)
        result = run(args + ["recs"], safe)
        message = result.stderr.decode()
        check(result.returncode == 1 and "one would replace the other" in message,
              "two outputs, " + what + ": exit " + str(result.returncode) + " " + message)
        check(snapshot(safe) == before, "two outputs, " + what + ": every file as it was")
    # The same inputs with an output of its own are reported.
    result = run(["--output", "fine.txt", "--chart", "fine.svg", "recs"], safe)
    check(result.returncode == 0 and os.path.exists(os.path.join(safe, "fine.txt")),
          "a free name beside the inputs is written: " + result.stderr.decode())


def check_devices_and_pipes(work):
    """An output that is a character device or a pipe is written into and stays what it is;
    another kind of file is refused; nothing is renamed over either."""
    folder = os.path.join(work, "devices")
    os.mkdir(folder)
    with open(os.path.join(folder, "R.ESP"), "w", newline="") as out:
        out.write((GOOD + "\r\n") * 30)

    def leftovers():
        return sorted(n for n in os.listdir(folder) if n not in ("R.ESP", "mynull", "p", "blk", "to-null", "to-stdout"))

    if os.geteuid() == 0:
        os.mknod(os.path.join(folder, "mynull"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        result = run(["--output", "mynull", "R.ESP"], folder)
        check(result.returncode == 0, "a null device made here: exit 0 " + result.stderr.decode())
        check(stat.S_ISCHR(os.lstat(os.path.join(folder, "mynull")).st_mode),
              "a null device made here stays a device")
        made_block = True
        try:
            os.mknod(os.path.join(folder, "blk"), 0o600 | stat.S_IFBLK, os.makedev(7, 200))
        except OSError:
            made_block = False
        if made_block:
            result = run(["--output", "blk", "R.ESP"], folder)
            check(result.returncode == 2 and "blk" in result.stderr.decode(),
                  "a block device is refused: " + result.stderr.decode())
            check(stat.S_ISBLK(os.lstat(os.path.join(folder, "blk")).st_mode),
                  "a block device stays one")
    # The system's own device and standard output through links of the test's own, so that an
    # output renamed over its name would replace the link, never /dev/null itself.
    os.symlink("/dev/null", os.path.join(folder, "to-null"))
    result = run(["--output", "to-null", "R.ESP"], folder)
    check(result.returncode == 0 and os.path.islink(os.path.join(folder, "to-null")) and
          stat.S_ISCHR(os.stat("/dev/null").st_mode), "/dev/null is written into, not replaced")
    os.symlink("/proc/self/fd/1", os.path.join(folder, "to-stdout"))
    result = run(["--format", "json", "--output", "to-stdout", "R.ESP"], folder)
    check(result.returncode == 0 and os.path.islink(os.path.join(folder, "to-stdout")) and
          json.loads(result.stdout or b"null") is not None and
          json.loads(result.stdout)["total"]["trials"] == 30,
          "standard output through its name carries the report to the shell's pipe")
    fifo = os.path.join(folder, "p")
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
    result = run(["--format", "json", "--output", "p", "R.ESP"], folder, timeout=30)
    try:
        got = reader.communicate(timeout=10)[0]
    except subprocess.TimeoutExpired:
        # The pipe was replaced and the reader waits on nothing.
        reader.kill()
        got = reader.communicate()[0]
    check(result.returncode == 0 and got.startswith(b"{") and
          json.loads(got)["total"]["trials"] == 30, "a named pipe carries the report to its reader")
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "a named pipe stays a pipe")
    check(leftovers() == [], "no temporary file left beside a device or a pipe: " +
          str(leftovers()))


def check_each_file_once(work):
    """A file given twice (a folder and a file in it, "./", a link) is read once, under its
    first name, and the inputs say under which further names it came."""
    folder = os.path.join(work, "once")
    os.mkdir(folder)
    with open(os.path.join(folder, "A.ESP"), "w", newline="") as out:
        out.write((GOOD + "\r\n") * 30)
    with open(os.path.join(folder, "B.ESP"), "w", newline="") as out:
        out.write((GOOD + "\r\n") * 7)
    os.symlink("once/A.ESP", os.path.join(work, "alias.txt"))
    result = run(["--format", "json", "once", "./once/A.ESP", "alias.txt", "once/../once/B.ESP"],
                 work)
    check(result.returncode == 0, "each file once: exit 0 " + result.stderr.decode())
    report = json.loads(result.stdout)
    check_contract(report, "each file once")
    check([(i["file"], i["trials"], i["also_given_as"]) for i in report["inputs"]] ==
          [("once/A.ESP", 30, ["./once/A.ESP", "alias.txt"]),
           ("once/B.ESP", 7, ["once/../once/B.ESP"])],
          "each file once: inputs " + str(report["inputs"]))
    check(report["total"]["trials"] == 37, "each file once: 37 trials, not 74")
    text = run(["once", "alias.txt"], work).stdout.decode()
    check("once/A.ESP was given again, as alias.txt; it is one file, read and counted once."
          in text, "each file once: the text says so")


def main(work):
    records = os.path.join(work, "records")
    os.mkdir(records)
    screen = program_records(records)
    record = os.path.join(records, "NONAME.ESP")

    # JSON against the contract, and the screen's own figures beside it.
    result = run(["--format", "json", record], work)
    check(result.returncode == 0, "json exits 0")
    report = json.loads(result.stdout, parse_constant=no_nan)
    check_contract(report, "program file")
    total = report["total"]
    attempts = int(screen[(0, 0)].split()[3])
    check(total["trials"] == attempts, "trials as the screen counts them")
    shown = report["as_screens"]
    check(screen[(0, 45)] == "Probability of %5.3f" % shown["binomial_tail"],
          "screen probability " + screen[(0, 45)])
    check(screen[(0, 100)] == "X  = %6.3f" % shown["chi_square"], "screen X " + screen[(0, 100)])
    check(screen[(0, 120)] == "You have a %6.3f significance" % shown["significance"],
          "screen significance " + screen[(0, 120)])
    check(screen[(170, 134)] == shown["verdict"], "screen verdict")
    check(shown["attempts"] == attempts, "screen attempts")
    check([(r["trials"], r["first_line"]) for r in report["runs"]] == [(25, 1), (20, 26)],
          "the program's two runs: " + str(report["runs"]))
    chain = report["inputs"][0]["chain"]
    check(chain is not None and chain["status"] == "intact" and chain["lines"] == 45 and
          chain["first_changed_line"] is None, "the program's record: its chain intact")

    # The program appends past a mark that lies more than 128 bytes before the end: those trials
    # are counted, under --strict too, while the screen stops at the mark.
    marked = os.path.join(work, "marked")
    os.mkdir(marked)
    with open(os.path.join(marked, "NONAME.ESP"), "w", newline="") as out:
        out.write((GOOD + "\r\n") * 3 + "\x1a" + (GOOD + "\r\n") * 7)
    marked_screen = program_records(marked)
    result = run(["--strict", "--format", "json", os.path.join(marked, "NONAME.ESP")], work)
    check(result.returncode == 0, "a record with a mark: strict exits 0")
    report = json.loads(result.stdout, parse_constant=no_nan)
    check_contract(report, "a record with a mark")
    entry = report["inputs"][0]
    check(report["total"]["trials"] == 10 + 45 and entry["after_mark"] == 7 + 45 and
          entry["other_line_end"] == 0 and entry["skipped"] == [],
          "every trial past the mark counted: " + str(entry))
    check(int(marked_screen[(0, 0)].split()[3]) == 3 and
          report["as_screens"]["attempts"] == 3, "the screen stops at the mark, and says so")
    check(marked_screen[(0, 120)] ==
          "You have a %6.3f significance" % report["as_screens"]["significance"],
          "the screen's figures for a record with a mark")

    # CSV read back.
    result = run(["--format", "csv", record], work)
    rows = list(csv.reader(io.StringIO(result.stdout.decode())))
    check(rows[0] == ["file", "line", "run", "trial_in_run", "date", "start", "elapsed_seconds",
                      "type", "target_place", "answer", "hit", "target_symbol", "answer_symbol",
                      "place_symbols", "colour", "sound", "visual", "stem"], "csv header")
    body = rows[1:]
    check(len(body) == total["trials"], "one csv row per trial")
    check(sum(int(r[10]) for r in body) == total["hits"], "csv hits add up")
    check(all((r[8] == r[9]) == (r[10] == "1") for r in body), "csv hit is target = answer")
    check([int(r[3]) for r in body] == list(range(1, 26)) + list(range(1, 21)), "trial_in_run")
    with open(record, newline="") as lines:
        raw = lines.read().split("\r\n")
    for r in body:
        line = raw[int(r[1]) - 1]
        check(r[8] == line[0] and r[9] == line[1], "csv row matches line " + r[1])
        names = ["clef", "heart", "yin-yang", "clover", "diamond"]
        check(r[13].split(" ") == [names[int(c) - 1] for c in line[4:9]], "place symbols")
        check(r[11] == names[int(line[3 + int(line[0])]) - 1], "target symbol")

    # A CSV cell that needs quoting: a folder name with a comma and a quote.
    odd = os.path.join(work, 'a,"b')
    os.mkdir(odd)
    with open(os.path.join(odd, "X.ESP"), "w", newline="") as out:
        out.write(GOOD + "\r\n")
    result = run(["--format", "csv", odd], work)
    rows = list(csv.reader(io.StringIO(result.stdout.decode())))
    check(rows[1][0] == os.path.join(odd, "X.ESP"), "quoted file name read back: " + rows[1][0])

    # Charts: PNG decoded, SVG parsed.
    charts = ["--chart", "c.png", "--chart-kind", "runs", "--chart", "r.svg", "--chart", "r.png",
              "--chart-kind", "breakdown", "--chart", "b.svg"]
    result = run(charts + ["--output", "report.txt", record], work)
    check(result.returncode == 0, "charts exit 0: " + result.stderr.decode())
    for name in ("c.png", "r.png"):
        size = subprocess.run(["/usr/bin/identify", "-format", "%w %h %m",
                               os.path.join(work, name)], capture_output=True, text=True)
        check(size.stdout.split() == ["1800", "1080", "PNG"], name + " decodes at 1800 wide")
        colours = subprocess.run(["/usr/bin/convert", os.path.join(work, name), "-format", "%k",
                                  "info:"], capture_output=True, text=True)
        check(int(colours.stdout) > 2, name + " has a drawing on it")
    for name in ("r.svg", "b.svg"):
        root = ElementTree.parse(os.path.join(work, name)).getroot()
        check(root.tag == "{http://www.w3.org/2000/svg}svg", name + " is SVG")
        check(root.get("width") in ("900", "900pt"), name + " width " + str(root.get("width")))
        check(len(list(root.iter())) > 20, name + " holds a drawing")
    with open(os.path.join(work, "report.txt")) as text:
        content = text.read()
    check("If only chance were at work" in content, "text report explains its figures")
    check("As the summary screen shows them" in content, "text report labels the screen figures")

    # Empty input: nulls, never NaN.
    empty = os.path.join(work, "EMPTY.ESP")
    open(empty, "w").close()
    result = run(["--format", "json", empty], work)
    report = json.loads(result.stdout, parse_constant=no_nan)
    check_contract(report, "empty file")
    check(report["total"]["trials"] == 0 and report["total"]["p_at_least"] is None and
          report["total"]["ci95"] is None and report["as_screens"]["verdict"] is None,
          "empty input gives nulls")
    for fmt in ("text", "csv", "html"):
        check(run(["--format", fmt, empty], work).returncode == 0, "empty input, " + fmt)

    # Bad lines: listed and skipped; under --strict an error that writes nothing.
    mixed = os.path.join(work, "MIXED.ESP")
    with open(mixed, "w", newline="") as out:
        out.write(GOOD + "\r\n" + "31H" + GOOD[3:] + "\r\n" + GOOD[:40] + "\r\n")
    report = json.loads(run(["--format", "json", mixed], work).stdout)
    check(report["inputs"][0]["skipped"] == [
        {"line": 2, "reason": "the outcome disagrees with the target and the answer"},
        {"line": 3, "reason": "the line is not 43 characters long"}], "skipped lines listed")
    out_file = os.path.join(work, "kept.json")
    with open(out_file, "w") as out:
        out.write("old")
    result = run(["--strict", "--format", "json", "--output", out_file, "--chart", "new.png",
                  mixed], work)
    check(result.returncode == 2, "strict exits 2")
    check(mixed + ":2:" in result.stderr.decode(), "strict names file and line")
    check(open(out_file).read() == "old", "strict leaves the output as it was")
    check(not os.path.exists(os.path.join(work, "new.png")), "strict writes no chart")
    check(result.stdout == b"", "strict writes nothing to standard output")

    # Inputs that cannot be read: the file and the system's reason, exit 2, nothing written.
    fifo = os.path.join(work, "PIPE.ESP")
    os.mkfifo(fifo)
    cases = [
        (os.path.join(work, "MISSING.ESP"), "No such file or directory"),
        (fifo, "pipe"),
        ("/dev/null", "device"),
    ]
    for path, reason in cases:
        result = run(["--output", "never.txt", path], work, timeout=20)
        message = result.stderr.decode()
        check(result.returncode == 2, path + " exits 2")
        check(path in message and reason in message, path + " message: " + message)
        check(not os.path.exists(os.path.join(work, "never.txt")), path + " writes nothing")
    pipes = os.path.join(work, "pipes")
    os.mkdir(pipes)
    os.mkfifo(os.path.join(pipes, "A.ESP"))
    result = run([pipes], work, timeout=20)
    check(result.returncode == 2 and "A.ESP" in result.stderr.decode(), "a pipe in a folder")
    if os.geteuid() != 0:
        locked = os.path.join(work, "LOCKED.ESP")
        with open(locked, "w") as out:
            out.write(GOOD + "\r\n")
        os.chmod(locked, 0)
        result = run([locked], work)
        check(result.returncode == 2 and "Permission denied" in result.stderr.decode(),
              "unreadable file")

    # An output that cannot be written: the old contents stay.
    result = run(["--output", os.path.join(work, "no-such-folder", "r.txt"), record], work)
    check(result.returncode == 2 and "no-such-folder" in result.stderr.decode(),
          "unwritable output exits 2")

    # Bad arguments: exit 1, the reason and the usage.
    for args in (["--format", "xml", record], ["--chart", "c.gif", record], [],
                 ["--type", "Q", record], ["--planned-trials", "many", record],
                 ["--planned-trials", "-5", record],
                 ["--no-such-option", record]):
        result = run(args, work)
        check(result.returncode == 1, str(args) + " exits 1")
        check(b"Usage:" in result.stderr, str(args) + " prints the usage")
    # A bad plan: one line saying what is wrong with the value, then the usage.
    for value, words in (("-3", "negative"), ("many", "whole number"), ("1.5", "whole number"),
                         ("0x10", "whole number"), ("", "needed"),
                         ("99999999999999999999999", "too large")):
        first = run(["--planned-trials", value, record], work).stderr.decode().split("\n")[0]
        check(first.startswith("morvane-report: --planned-trials " + value + ": ") and
              words in first and len(first) < 120, "--planned-trials " + repr(value) + ": " + first)
    result = run(["--help"], work)
    check(result.returncode == 0 and b"Exit codes" in result.stdout and b"run" in result.stdout,
          "--help")
    check(run(["--version"], work).returncode == 0, "--version")

    # The plan and the type filter.
    report = json.loads(run(["--format", "json", "--planned-trials", "30", record], work).stdout)
    check(report["total"]["trials"] == 30 and report["trials_after_plan"] == 15, "plan of 30")
    check(report["plan_reached"] is True, "plan reached")
    report = json.loads(run(["--format", "json", "--planned-trials", "46", record], work).stdout)
    check(report["plan_reached"] is False, "a plan of 46 in 45 trials is not reached")
    text = run(["--planned-trials", "46", record], work).stdout.decode()
    check("THE PLAN WAS NOT REACHED: it was 46 trials, and only 45 were counted" in
          text.split("All trials")[1], "the plan not reached stands above the hit figures")
    check(json.loads(run(["--format", "json", record], work).stdout)["plan_reached"] is None,
          "no plan, no plan_reached")
    report = json.loads(run(["--format", "json", "--type", "P", record], work).stdout)
    check(report["total"]["trials"] == 0 and report["clairvoyance"]["trials"] == 0, "type P")

    # More runs than the report keeps (140,000 sittings of one trial, a minute apart): the JSON
    # gives every one, in order, from a second reading, adding up to the totals.
    many = os.path.join(work, "MANY.ESP")
    sittings = 140000
    with open(many, "w", newline="") as out:
        for i in range(sittings):
            hit = i % 4 == 0
            out.write("1%dH21234511C1993- 7- 4%2d:%2d: 0    2NONAME  \r\n"
                      .replace("H", "H" if hit else "M") % (1 if hit else 2, i // 60 % 24, i % 60))
    result = run(["--format", "json", "--output", "many.json", many], work)
    check(result.returncode == 0, "many runs: json exits 0: " + result.stderr.decode())
    with open(os.path.join(work, "many.json")) as text:
        report = json.load(text)
    runs = report["runs"]
    check(len(runs) == sittings and [r["first_line"] for r in runs] == list(range(1, sittings + 1)),
          "many runs: every one in order")
    check(sum(r["hits"] for r in runs) == report["total"]["hits"] == sittings // 4,
          "many runs: their hits add up to the total")
    result = run(["--format", "text", many], work)
    check(("%d runs, 0 of them of 25 trials." % sittings).encode() in result.stdout,
          "many runs: the text report counts them")

    # Many skipped lines (70,000 lines whose outcome disagrees, between record lines): each
    # reason counted, the first 1,000 of it listed in the JSON and in the text.
    bad = os.path.join(work, "BAD.ESP")
    disagreeing = "31H" + GOOD[3:]
    with open(bad, "w", newline="") as out:
        out.write((GOOD + "\r\n" + disagreeing + "\r\n") * 70000)
    result = run(["--format", "json", bad], work)
    check(result.returncode == 0, "many skipped lines: json exits 0: " + result.stderr.decode())
    skipped = json.loads(result.stdout)["inputs"][0]["skipped"]
    entry = json.loads(result.stdout)["inputs"][0]
    check([line["line"] for line in skipped] == list(range(2, 2001, 2)) and
          {line["reason"] for line in skipped} ==
          {"the outcome disagrees with the target and the answer"},
          "many skipped lines: the first 1,000 in order")
    check(entry["skipped_lines"] == 70000 and entry["skipped_listed_per_reason"] == 1000 and
          entry["skipped_by_reason"] == [{"reason": "the outcome disagrees with the target and "
                                          "the answer", "lines": 70000, "first_line": 2}],
          "many skipped lines: counted by reason " + str(entry["skipped_by_reason"]))
    # Two reasons in one file, more than 1,000 lines of each: the first 1,000 of each listed.
    mixed = os.path.join(work, "MIXED.ESP")
    with open(mixed, "w", newline="") as out:
        out.write(("\n" + disagreeing + "\r\n") * 1500)
    entry = json.loads(run(["--format", "json", mixed], work).stdout)["inputs"][0]
    reasons = {r["reason"]: r for r in entry["skipped_by_reason"]}
    listed = {}
    for line in entry["skipped"]:
        listed.setdefault(line["reason"], []).append(line["line"])
    check(len(reasons) == 2 and all(r["lines"] == 1500 for r in reasons.values()) and
          sorted(map(len, listed.values())) == [1000, 1000] and
          all(lines == sorted(lines) for lines in listed.values()) and
          max(max(lines) for lines in listed.values()) == 2000,
          "two reasons: the first 1,000 of each " + str(list(reasons.values())))
    text = run(["--format", "text", bad], work).stdout.decode()
    check("70000 lines are skipped; the first 1000 are listed here" in text and
          "70000 lines are inconsistent in themselves" in text and
          "  " + bad + "  2000  " in text and "  " + bad + "  2002  " not in text,
          "many skipped lines: the text lists the first 1,000 and counts them all")

    # A large sample and a small effect: the uniform prior favours chance where the prior of
    # the small effects claimed favours an effect, and the text says they disagree.
    lindley = os.path.join(work, "LINDLEY.ESP")
    with open(lindley, "w", newline="") as out:
        out.write((GOOD + "\r\n") * 14222 + ("31M" + GOOD[3:] + "\r\n") * (70000 - 14222))
    report = json.loads(run(["--format", "json", lindley], work).stdout)
    factors = {f["prior"]: f["bf10"] for f in report["total"]["bayes_factors"]}
    check(abs(report["total"]["p_two_sided"] - 0.036) < 0.002 and 0.03 < factors["uniform"] < 0.04
          and factors["small-effect"] > 1, "Lindley: the priors' factors " + str(factors))
    text = run([lindley], work).stdout.decode()
    check("The priors: disagree" in text and "here the prior decides" in text,
          "Lindley: the text says the priors disagree")
    # Every target and every hit at place 3: the spreads alone give every hit.
    check(report["response_bias"]["expected_hits"] == 14222 and
          report["response_bias"]["p_at_least"] == 1, "Lindley: the spreads give every hit")
    check("14222" in text.split("target \\ answered")[1], "Lindley: the 5 x 5 table in the text")
    # Every target at place 3: the failed randomness checks stand above the hit figures.
    all_trials = text.split("\nAll trials\n==========\n")[1]
    check(all_trials.startswith("THE TARGETS FAILED A RANDOMNESS CHECK: the target places were "
                                "not drawn evenly (p "), "a failed randomness check heads the hits")
    check({"places", "symbols"} <= set(report["randomness_failed"]),
          "randomness_failed names them: " + str(report["randomness_failed"]))
    check("How to read these figures" in text and "fixed before the first one" in text,
          "the text says how to read the figures")
    # Large odds in words, and one run as one run.
    perfect = os.path.join(work, "PERFECT.ESP")
    with open(perfect, "w", newline="") as out:
        out.write((GOOD + "\r\n") * 25)
    text = run([perfect], work).stdout.decode()
    check("would come up about 1 time in 3 x 10^17." in text and
          "1 run, 1 of them of 25 trials." in text, "the words for large odds and one run")
    million = os.path.join(work, "MILLION.ESP")
    with open(million, "w", newline="") as out:
        out.write((GOOD + "\r\n") * 13 + ("31M" + GOOD[3:] + "\r\n") * 3)
    text = run([million], work).stdout.decode()
    check("would come up about 1 time in 4 million." in text, "odds in millions")
    # Overflow is not the absence of trials: the logarithm is there.
    overflow = os.path.join(work, "OVERFLOW.ESP")
    with open(overflow, "w", newline="") as out:
        out.write((GOOD + "\r\n") * 1000)
    total = json.loads(run(["--format", "json", overflow], work).stdout)["total"]
    check(total["bf10"] is None and abs(total["log10_bf10"] - (1000 * math.log10(5) -
                                                               math.log10(1001))) < 1e-6,
          "overflow: bf10 null, log10_bf10 " + str(total["log10_bf10"]))

    check_inputs_never_written(work)
    check_devices_and_pipes(work)
    check_each_file_once(work)

    if failures:
        print(len(failures), "check(s) failed")
        sys.exit(1)
    print("all report checks passed")


scratch = tempfile.mkdtemp()
try:
    main(scratch)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
