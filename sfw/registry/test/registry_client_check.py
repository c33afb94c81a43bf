#!/usr/bin/python3
"""A well-behaved local client of the registry on [::1]:80, for the attack
table: each step is done on a connection of its own and timed.

    registry_client_check.py STEP...

Steps:
  get             GET / answers 200
  subscribe       a websocket on / whose subscription to "/" is acknowledged
                  and whose first data arrives
  register NAME   PUT /NAME answers 201, then DELETE of its id 200
  search NAME     GET /NAME (registered nowhere) answers 202
  fill COUNT      registers COUNT services with long descriptions and
                  categories (about 700 bytes each in the list), kept
  churn SECONDS   registers and removes a service again and again
  count           how many services GET / says there are ("ok count
                  SECONDS COUNT")

Prints "ok STEP SECONDS" for each step that succeeded and "fail STEP
SECONDS REASON" for one that did not; exit status 0 when all succeeded.
A step of many requests (fill, churn) prints "at STEP N" after each, so
that a caller can tell a slow client from a stuck one. Standard library
only.
"""
import json
import os
import socket
import struct
import sys
import time

TIMEOUT = 20.0


def connect():
    s = socket.create_connection(("::1", 80), timeout=TIMEOUT)
    s.settimeout(TIMEOUT)
    return s


def read_answer(s):
    """The status and body of one HTTP answer (Content-Length framed)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed before the answer's head: %r" % data[:80])
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return status, body[:length], head


def request(method, target, body=b""):
    s = connect()
    try:
        extra = b""
        if body:
            extra = b"Content-Type: application/json\r\nContent-Length: %d\r\n" % len(body)
        s.sendall(b"%s %s HTTP/1.1\r\nHost: registry\r\nConnection: close\r\n%s\r\n" % (method, target, extra) + body)
        return read_answer(s)
    finally:
        s.close()


def masked(payload):
    key = os.urandom(4)
    body = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    n = len(payload)
    head = bytes([0x81, 0x80 | n]) if n < 126 else bytes([0x81, 0x80 | 126]) + struct.pack(">H", n)
    return head + key + body


def frames(data):
    """The complete server frames at the start of data, and what is left."""
    out = []
    while len(data) >= 2:
        n = data[1] & 0x7F
        at = 2
        if n == 126:
            if len(data) < 4:
                break
            n, at = struct.unpack(">H", data[2:4])[0], 4
        elif n == 127:
            if len(data) < 10:
                break
            n, at = struct.unpack(">Q", data[2:10])[0], 10
        if len(data) < at + n:
            break
        out.append((data[0] & 0x0F, data[at:at + n]))
        data = data[at + n:]
    return out, data


def get():
    status, _, _ = request(b"GET", b"/")
    if status != 200:
        raise OSError("GET / answered %d" % status)


def subscribe():
    s = connect()
    try:
        s.sendall(b"GET / HTTP/1.1\r\nHost: registry\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("closed during the upgrade")
            data += chunk
        head, data = data.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise OSError("upgrade answered %r" % head.split(b"\r\n")[0])
        s.sendall(masked(json.dumps({"type": "subscribe", "event": "/"}).encode()))
        acknowledged = False
        while True:
            got, data = frames(data)
            for opcode, payload in got:
                if opcode != 1:
                    if opcode == 8:
                        raise OSError("closed with %r" % payload[:40])
                    continue
                message = json.loads(payload)
                if message.get("status") == "ok":
                    acknowledged = True
                elif message.get("type") == "data" and acknowledged:
                    return
                elif message.get("type") == "error":
                    raise OSError("subscription refused: %s" % message.get("message"))
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("closed before the subscription's data")
            data += chunk
    finally:
        s.close()


def put(name, description="well-behaved", categories=()):
    service = {"name": name, "port": 9443, "description": description, "versions": ["1.0"]}
    if categories:
        service["serviceCategories"] = list(categories)
    body = json.dumps(service).encode()
    status, answer, head = request(b"PUT", b"/" + name.encode(), body)
    if status != 201:
        raise OSError("PUT answered %d %r" % (status, answer[:80]))
    location = [line for line in head.split(b"\r\n") if line.lower().startswith(b"location:")]
    return location[0].split(b":", 1)[1].strip().rsplit(b"/", 1)[1]


def register(name):
    identity = put(name)
    status, _, _ = request(b"DELETE", b"/" + identity)
    if status != 200:
        raise OSError("DELETE answered %d" % status)


def progress(step, done):
    print("at %s %d" % (step, done), flush=True)


def fill(count):
    for i in range(int(count)):
        put("fill%d" % i, "d" * 250, ["c" * 200, "k" * 200])
        progress("fill", i + 1)


def churn(seconds):
    end = time.monotonic() + float(seconds)
    done = 0
    while time.monotonic() < end:
        register("churn")
        done += 1
        progress("churn", done)


def count():
    status, body, _ = request(b"GET", b"/")
    if status != 200:
        raise OSError("GET / answered %d" % status)
    return json.loads(body)["paging"]["total"]


def search(name):
    status, _, _ = request(b"GET", b"/" + name.encode())
    if status != 202:
        raise OSError("GET of an unknown name answered %d" % status)


def main():
    steps = sys.argv[1:]
    failed = False
    while steps:
        step = steps.pop(0)
        argument = steps.pop(0) if step in ("register", "search", "fill", "churn") else None
        start = time.monotonic()
        try:
            if argument is None:
                result = {"get": get, "subscribe": subscribe, "count": count}[step]()
            else:
                result = {"register": register, "search": search, "fill": fill, "churn": churn}[step](argument)
            print("ok %s %.3f%s" % (step, time.monotonic() - start, "" if result is None else " %s" % result),
                  flush=True)
        except (OSError, ValueError, KeyError, IndexError) as error:
            failed = True
            print("fail %s %.3f %s" % (step, time.monotonic() - start, error), flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
