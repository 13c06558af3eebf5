#!/usr/bin/python3
"""A small stand-in for morvane-server's participant protocol, written apart from the client:
it enrols, deals, commits, scores and stores on 127.0.0.1, and can be told to break one rule.

Usage: study_fake_server.py PORT_FILE STORE_FILE [--test-type C|P] [--trials N] [--runs N]
                            [--colour D] [--sound D] [--visual D] [--fault NAME]
                            [--retry-after SECONDS]
The port it listens on goes into PORT_FILE; every stored trial is rewritten into STORE_FILE
(a JSON list) before its answer is sent, and every POST is added to STORE_FILE.posts (a JSON
object a line: its monotonic time, path and status, 0 for none). It stops on SIGTERM. Its public log is RFC 9162's
Merkle tree, its checkpoints signed notes signed with Ed25519 (python3-cryptography).
Faults: commitment (a nonce that does not open), line (a line with other places), status500
(the answer refused), garbage (the answer not JSON), drop-once (the first answer's connection
closed once the trial is stored), drop (every answer's connection closed, a second sending's
too), silent (requests
read and never answered), no-commitment (clairvoyance dealt without one); of the log:
log-resign (checkpoints signed by a key other than the one served), log-omit (checkpoints that
leave out the last entry), log-entry (entries served with another line), log-proof (inclusion
proofs with a hash changed). As the server does when its database connection is lost during a
commit, 503 {"outcome": "unknown"} with Retry-After once: unknown-after (the first answer
stored), unknown-before (the first answer not stored), deal-unknown (the first deal opened),
enrol-unknown (the first participant enrolled), quit-unknown (the first Q kept), and
unavailable (every answer, none stored); deal-drop closes the first deal's connection once the
trial is opened.
"""
import base64
import argparse
import hashlib
import json
import os
import secrets
import signal
import sys
import threading
import time
from datetime import datetime, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

parser = argparse.ArgumentParser()
parser.add_argument("port_file")
parser.add_argument("store_file")
parser.add_argument("--test-type", default="C")
parser.add_argument("--trials", type=int, default=5)
parser.add_argument("--runs", type=int, default=1)
parser.add_argument("--colour", default="3")
parser.add_argument("--sound", default="4")
parser.add_argument("--visual", default="4")
parser.add_argument("--fault", default="")
parser.add_argument("--retry-after", default="1")
args = parser.parse_args()

lock = threading.Lock()
participants = {}  # token -> {"id", "run", "index", "open"}
trials = {}        # id -> trial
stored = []        # the log's entries after the plan, in order
dropped = set()
faulted = set()  # the once-only faults already made


def once(fault):
    """True the first time the fault in force is `fault`."""
    if args.fault != fault or fault in faulted:
        return False
    faulted.add(fault)
    return True

# --- The public log ------------------------------------------------------------------------
plan_bytes = json.dumps({"study": "stand-in", "test_type": args.test_type}).encode()
log = [plan_bytes]  # the bytes of each entry, entry 0 the plan


def sha256(data):
    return hashlib.sha256(data).digest()


def leaf(entry):
    return sha256(b"\0" + entry)


def head(entries):
    """The tree head of the entries, by RFC 9162's recursion."""
    if not entries:
        return sha256(b"")
    if len(entries) == 1:
        return leaf(entries[0])
    k = 1
    while k * 2 < len(entries):
        k *= 2
    return sha256(b"\1" + head(entries[:k]) + head(entries[k:]))


def inclusion(m, entries):
    if len(entries) == 1:
        return []
    k = 1
    while k * 2 < len(entries):
        k *= 2
    if m < k:
        return inclusion(m, entries[:k]) + [head(entries[k:])]
    return inclusion(m - k, entries[k:]) + [head(entries[:k])]


def subproof(m, entries, whole):
    n = len(entries)
    if m == n:
        return [] if whole else [head(entries)]
    k = 1
    while k * 2 < n:
        k *= 2
    if m <= k:
        return subproof(m, entries[:k], whole) + [head(entries[k:])]
    return subproof(m - k, entries[k:], False) + [head(entries[:k])]


origin = "morvane/" + leaf(plan_bytes).hex()
signer = Ed25519PrivateKey.generate()
stranger = Ed25519PrivateKey.generate()


def public_bytes(key):
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def key_id(key):
    return sha256(origin.encode() + b"\n\x01" + public_bytes(key))[:4]


def b64(data):
    return base64.b64encode(data).decode()


key_text = "%s+%s+%s" % (origin, key_id(signer).hex(), b64(b"\x01" + public_bytes(signer)))


def checkpoint():
    size = len(log) - 1 if args.fault == "log-omit" and len(log) > 1 else len(log)
    body = "%s\n%d\n%s\n" % (origin, size, b64(head(log[:size])))
    key = stranger if args.fault == "log-resign" else signer
    signature = key.sign(body.encode())
    return body + "\n\u2014 %s %s\n" % (origin, b64(key_id(signer) + signature))


def line_of(trial, answer, elapsed_ms, participant):
    now = datetime.now(timezone.utc)
    target = trial["target"]
    outcome = "H" if answer == target else "M"
    places = trial["places"]
    return "%d%d%s%s%s%s%s%s%4d-%2d-%2d%2d:%2d:%2d%5d%-8s" % (
        target, answer, outcome, args.colour, places, args.sound, args.visual, args.test_type,
        now.year, now.month, now.day, now.hour, now.minute, now.second,
        elapsed_ms // 1000 % 65536, "P%04d" % participant)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.status = status
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if status == 503:
            self.send_header("Retry-After", args.retry_after)
        self.end_headers()
        self.wfile.write(data)

    def unknown(self):
        self.reply(503, {"error": "The store lost its database: send the same request again.",
                         "outcome": "unknown"})

    def drop(self):
        self.close_connection = True

    def reply_text(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            self.handle_get()

    def handle_get(self):
        url = urlsplit(self.path)
        query = {name: int(values[0]) for name, values in parse_qs(url.query).items()}
        if url.path == "/api/key":
            self.reply_text(200, key_text + "\n")
        elif url.path == "/api/checkpoint":
            self.reply_text(200, checkpoint())
        elif url.path == "/api/entries":
            served = []
            for entry in log[query["start"]:query["end"]]:
                if args.fault == "log-entry" and entry is not log[0]:
                    entry = entry.replace(b'"line": "', b'"line": "x')
                served.append(entry.decode() + "\n")
            self.reply_text(200, "".join(served))
        elif url.path == "/api/proof":
            entry, size = query["entry"], query["size"]
            path = [h.hex() for h in inclusion(entry, log[:size])]
            if args.fault == "log-proof" and path:
                path[0] = ("0" if path[0][0] != "0" else "1") + path[0][1:]
            self.reply(200, {"entry": entry, "size": size, "leaf_hash": leaf(log[entry]).hex(),
                             "path": path})
        elif url.path == "/api/consistency":
            start, end = query["from"], query["to"]
            path = subproof(start, log[:end], True) if 0 < start < end else []
            self.reply(200, {"from": start, "to": end, "path": [h.hex() for h in path]})
        else:
            self.reply(404, {"error": "No such path."})

    def participant(self):
        auth = self.headers.get("Authorization", "")
        return participants.get(auth[len("Bearer "):]) if auth.startswith("Bearer ") else None

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or "0"))
        if args.fault == "silent":
            time.sleep(60)
            return
        with lock:
            self.status = 0
            self.handle_post(body)
            with open(args.store_file + ".posts", "a") as out:
                out.write(json.dumps({"time": time.monotonic(), "path": self.path,
                                      "status": self.status}) + "\n")

    def handle_post(self, body):
        if self.path == "/api/participants":
            token = secrets.token_hex(32)
            participants[token] = {"id": len(participants) + 1, "run": 1, "index": 0, "open": None}
            if once("enrol-unknown"):
                self.unknown()
                return
            self.reply(201, {"participant": len(participants), "token": token,
                             "test_type": args.test_type, "runs": args.runs,
                             "trials_per_run": args.trials, "colour": args.colour,
                             "sound": args.sound, "visual": args.visual})
            return
        who = self.participant()
        if who is None:
            self.reply(401, {"error": "No token, or a wrong one."})
            return
        if self.path == "/api/trials":
            if who["open"] is not None:
                # The open trial as dealt, to go on with: never its target or nonce.
                trial = trials[who["open"]]
                self.reply(409, {"error": "A trial is open.", "trial": trial["id"],
                                 "run": trial["run"], "index": trial["index"],
                                 "places": trial["places"], "commitment": trial["commitment"]})
                return
            if who["run"] > args.runs:
                self.reply(409, {"error": "No run is left."})
                return
            places = list("12345")
            secrets.SystemRandom().shuffle(places)
            trial = {"id": "t%d" % (len(trials) + 1), "participant": who["id"], "run": who["run"],
                     "index": who["index"] + 1, "places": "".join(places), "target": None,
                     "nonce": secrets.token_bytes(32), "result": None}
            commitment = None
            if args.test_type == "C":
                trial["target"] = secrets.randbelow(5) + 1
                commitment = hashlib.sha256(
                    str(trial["target"]).encode() + trial["nonce"]).hexdigest()
            if args.fault == "no-commitment":
                commitment = None
            trial["commitment"] = commitment
            trials[trial["id"]] = trial
            who["open"] = trial["id"]
            who["index"] += 1
            if once("deal-unknown"):
                self.unknown()
                return
            if once("deal-drop"):
                self.drop()
                return
            self.reply(201, {"trial": trial["id"], "run": trial["run"], "index": trial["index"],
                             "places": trial["places"], "commitment": commitment})
            return
        parts = self.path.split("/")
        if len(parts) == 5 and parts[:3] == ["", "api", "trials"] and parts[4] == "answer":
            trial = trials.get(parts[3])
            if trial is None or trial["participant"] != who["id"]:
                self.reply(404, {"error": "No such trial."})
                return
            if trial["result"] is not None:
                if args.fault == "drop":
                    self.close_connection = True
                    return
                self.reply(409, trial["result"])
                return
            request = json.loads(body)
            answer = request["answer"]
            if args.fault == "unavailable" or once("unknown-before"):
                self.unknown()
                return
            if answer == "Q":
                who["open"] = None
                who["run"] += 1
                who["index"] = 0
                trial["result"] = {"target": None, "nonce": None, "hit": None, "line": None,
                                   "entry": None, "run_ended": True}
                if once("quit-unknown"):
                    self.unknown()
                    return
                self.reply(200, trial["result"])
                return
            elapsed = int(request["elapsed_ms"])
            if args.fault == "status500":
                self.reply(500, {"error": "The store is not there."})
                return
            if args.fault == "garbage":
                data = b"<html>not json</html>"
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            if trial["target"] is None:
                trial["target"] = secrets.randbelow(5) + 1
            line = line_of(trial, answer, elapsed, who["id"])
            nonce = trial["nonce"].hex()
            if args.fault == "commitment":
                nonce = secrets.token_hex(32)
            if args.fault == "line":
                line = line[:4] + line[5] + line[4] + line[6:]  # places 1 and 2 swapped
            entry = len(log)
            log.append(json.dumps({"participant": who["id"], "places": trial["places"],
                                   "target": trial["target"], "answer": answer,
                                   "line": line}).encode())
            trial["result"] = {"target": trial["target"], "nonce": nonce,
                               "hit": answer == trial["target"], "line": line, "entry": entry}
            stored.append({"participant": who["id"], "trial": trial["id"], "line": line,
                           "answer": answer, "elapsed_ms": elapsed, "entry": entry})
            tmp = args.store_file + ".tmp"
            with open(tmp, "w") as out:
                json.dump(stored, out)
            os.replace(tmp, args.store_file)
            who["open"] = None
            if who["index"] >= args.trials:
                who["run"] += 1
                who["index"] = 0
            if args.fault == "drop" or (args.fault == "drop-once" and not dropped):
                dropped.add(trial["id"])
                self.close_connection = True
                return
            if once("unknown-after"):
                self.unknown()
                return
            self.reply(200, trial["result"])
            return
        self.reply(404, {"error": "No such path."})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
with open(args.port_file + ".tmp", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(args.port_file + ".tmp", args.port_file)
server.serve_forever()
sys.exit(0)
