#!/usr/bin/env python3
"""An HTTP server on 127.0.0.1 that never answers a field report.

    stalling_server.py PORT_FILE EVENTS_FILE

It listens on a free port, writes the port to PORT_FILE, and appends to EVENTS_FILE one
line per event, with the system clock's milliseconds since 1970:

    request MS CONNECTION TARGET   a request head arrived
    closed MS CONNECTION           the client closed the connection (or it failed)

A request below /api/v1/reports/ gets no answer at all: the connection is held, silent,
until the client closes it (at most 120 s). Every other request is answered 404 at once.
It runs until it is ended.
"""
import os
import socket
import sys
import threading
import time

port_file, events_file = sys.argv[1], sys.argv[2]
lock = threading.Lock()


def note(*words):
    with lock, open(events_file, "a") as events:
        events.write(" ".join(str(w) for w in words) + "\n")


def now_ms():
    return int(time.time() * 1000)


def serve(connection, number):
    connection.settimeout(120)
    head = b""
    try:
        while b"\r\n\r\n" not in head:
            got = connection.recv(4096)
            if not got:
                break
            head += got
        if b"\r\n\r\n" in head:
            target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("ascii", "replace")
            note("request", now_ms(), number, target)
            if not target.startswith("/api/v1/reports/"):
                connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            else:
                while connection.recv(4096):
                    pass
    except OSError:
        pass
    note("closed", now_ms(), number)
    connection.close()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
with open(port_file + ".new", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.replace(port_file + ".new", port_file)
count = 0
while True:
    accepted, _ = listener.accept()
    count += 1
    threading.Thread(target=serve, args=(accepted, count), daemon=True).start()
