#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 that holds each chunk a client sends for a while before passing it
on, so that quick clients (a scripted participant takes a run in milliseconds) are still
mid-run when something happens to the server behind it.

Usage: slow_proxy.py PORT_FILE SERVER_PORT [--delay-ms MS]
The port it listens on goes into PORT_FILE. It stops on SIGTERM.
"""
import argparse
import os
import signal
import socket
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("port_file")
parser.add_argument("server_port", type=int)
parser.add_argument("--delay-ms", type=int, default=30)
args = parser.parse_args()


def pipe(source, sink, delay):
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            if delay:
                time.sleep(delay)
            sink.sendall(chunk)
    except OSError:
        pass
    for end in (source, sink):
        try:
            end.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    try:
        server = socket.create_connection(("127.0.0.1", args.server_port))
    except OSError:
        client.close()
        return
    for side in (client, server):
        side.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=pipe, args=(client, server, args.delay_ms / 1000), daemon=True).start()
    threading.Thread(target=pipe, args=(server, client, 0), daemon=True).start()


signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
with open(args.port_file + ".part", "w") as out:
    out.write(str(listener.getsockname()[1]))
os.rename(args.port_file + ".part", args.port_file)
while True:
    try:
        accepted, _ = listener.accept()
    except OSError:
        sys.exit(0)
    serve(accepted)
