#!/usr/bin/python3
"""A TCP proxy between morvane-server and its PostgreSQL cluster, on 127.0.0.1, that cuts a
connection at a COMMIT as a lost network would: before the COMMIT reaches the database (nothing
kept) or once the database has run it and before its answer reaches the server (kept).

Usage: commit_cutter.py PORT_FILE DATABASE_PORT ARM_FILE LOG_FILE [--every N] [--most N]
The port it listens on goes into PORT_FILE. Once ARM_FILE exists, every Nth COMMIT of each kind
is cut, before and after in turn, at most --most times of each kind: `answer`, a COMMIT sent
with the writes of answers, and `other`, one sent alone (deals, enrolments, quits, checkpoints).
Each cut is added to LOG_FILE as "KIND WHEN". It stops on SIGTERM.
"""
import argparse
import os
import signal
import socket
import sys
import threading

parser = argparse.ArgumentParser()
parser.add_argument("port_file")
parser.add_argument("database_port", type=int)
parser.add_argument("arm_file")
parser.add_argument("log_file")
parser.add_argument("--every", type=int, default=3)
parser.add_argument("--most", type=int, default=6)
args = parser.parse_args()

# The COMMIT as the wire protocol carries it: sent alone, a simple query ('Q', its length, the
# text), as a deal's or an enrolment's transaction ends; or an unnamed Parse ('P', its length,
# no name, the text, no parameters) in the pipeline that also sends an answer's writes.
ALONE = b"Q\0\0\0\x0bCOMMIT\0"
PIPELINED = b"P\0\0\0\x0e\0COMMIT\0\0\0"
lock = threading.Lock()
seen = {"answer": 0, "other": 0}
cuts = {"answer": 0, "other": 0}


def decide(kind):
    """None to let this COMMIT through, else "before" or "after"."""
    with lock:
        if not os.path.exists(args.arm_file):
            return None
        seen[kind] += 1
        if seen[kind] % args.every != 0 or cuts[kind] >= args.most:
            return None
        cuts[kind] += 1
        when = "before" if cuts[kind] % 2 == 1 else "after"
        with open(args.log_file, "a") as out:
            out.write("%s %s\n" % (kind, when))
        return when


class Link:
    def __init__(self, client):
        self.client = client
        self.server = socket.create_connection(("127.0.0.1", args.database_port))
        self.cut_at_reply = False
        self.closed = False
        self.guard = threading.Lock()

    def close(self):
        with self.guard:
            if self.closed:
                return
            self.closed = True
        for end in (self.client, self.server):
            try:
                end.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            end.close()

    def up(self):
        """The store's bytes to the database."""
        try:
            while True:
                data = self.client.recv(65536)
                if not data:
                    break
                kind = "answer" if PIPELINED in data else "other" if ALONE in data else None
                if kind:
                    when = decide(kind)
                    if when == "before":
                        break
                    if when == "after":
                        self.cut_at_reply = True
                self.server.sendall(data)
        except OSError:
            pass
        self.close()

    def down(self):
        """The database's bytes to the store; the answer to a COMMIT cut after never arrives."""
        try:
            while True:
                data = self.server.recv(65536)
                if not data or self.cut_at_reply:
                    break
                self.client.sendall(data)
        except OSError:
            pass
        self.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
with open(args.port_file + ".tmp", "w") as out:
    out.write(str(listener.getsockname()[1]))
os.replace(args.port_file + ".tmp", args.port_file)
while True:
    client, _ = listener.accept()
    try:
        link = Link(client)
    except OSError:
        client.close()
        continue
    threading.Thread(target=link.up, daemon=True).start()
    threading.Thread(target=link.down, daemon=True).start()
sys.exit(0)
