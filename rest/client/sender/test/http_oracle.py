#!/usr/bin/python3
"""A scripted HTTP/1.1 peer for the client's tests.

Listens on 127.0.0.1 and 127.0.0.2 (ephemeral ports, printed as
"PORTS <p1> <p2>"), prints every request it reads as one line
"REQ <port> <base64 of the raw head and body> <client's port>" and
answers by path. Raw sockets,
so that framing (close-delimited, 1xx, chunked over several writes) is
exactly what the test asks for.
"""
import base64
import gzip
import socket
import struct
import sys
import threading
import time

PORTS = []


def read_request(conn, buffer):
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(65536)
        if not data:
            return None, buffer
        buffer += data
    head, _, rest = buffer.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            break
        rest += data
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


def header(raw, name):
    for line in raw.split(b"\r\n\r\n")[0].split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower():
            return value.strip().decode()
    return None


def reply(status, body=b"", headers=()):
    reasons = {200: "OK", 301: "Moved Permanently", 302: "Found", 303: "See Other", 304: "Not Modified",
               307: "Temporary Redirect", 308: "Permanent Redirect"}
    head = "HTTP/1.1 %d %s\r\n" % (status, reasons.get(status, "X"))
    for key, value in headers:
        head += "%s: %s\r\n" % (key, value)
    if status != 304:
        head += "Content-Length: %d\r\n" % len(body)
    return head.encode() + b"\r\n" + body


def answer(raw, conn, local_port):
    target = raw.split(b" ")[1].decode()
    path = target.split("?")[0]
    if path.startswith("http://"):
        path = "/" + path.split("/", 3)[3]
    other = PORTS[1] if local_port == PORTS[0] else PORTS[0]
    other_host = "127.0.0.2" if local_port == PORTS[0] else "127.0.0.1"
    if path == "/etag":
        if header(raw, b"if-none-match") and '"v1"' in header(raw, b"if-none-match"):
            return reply(304, headers=[("ETag", '"v1"')])
        return reply(200, b"cached-body", [("ETag", '"v1"')])
    if path == "/etag-miss":
        if header(raw, b"if-none-match"):
            return reply(304, headers=[("ETag", '"unknown"')])
        return reply(200, b"fresh")
    if path in ("/r301", "/r307", "/r308", "/r302", "/r303"):
        return reply(int(path[2:]), headers=[("Location", "/target")])
    if path == "/loop":
        return reply(307, headers=[("Location", "/loop")])
    if path == "/a/rel":
        return reply(307, headers=[("Location", "sub/x")])
    if path in ("/cross", "/cross301", "/cross302"):
        status = {"/cross": 307, "/cross301": 301, "/cross302": 302}[path]
        return reply(status, headers=[("Location", "http://%s:%d/target" % (other_host, other))])
    if path == "/hang":
        time.sleep(3600)
        return None
    if path == "/slow":
        time.sleep(0.3)
        return reply(200, b"slow")
    if path == "/gzip":
        return reply(200, gzip.compress(b"z" * 3000), [("Content-Encoding", "gzip")])
    if path == "/br":
        return reply(200, b"\x00br-bytes", [("Content-Encoding", "br")])
    if path == "/etag-empty":
        return reply(200, b"", [("ETag", '"e0"')])
    if path == "/continue":
        return b"HTTP/1.1 100 Continue\r\n\r\n" + reply(200, b"after-continue")
    if path == "/interim-forever":
        # An interim answer every 0.5 s and never the final one (bounded:
        # at most a minute); the count sent is printed when the client goes.
        sent = 0
        try:
            while sent < 120:
                conn.sendall(b"HTTP/1.1 102 Processing\r\n\r\n")
                sent += 1
                time.sleep(0.5)
        except OSError:
            pass
        sys.stdout.write("INTERIM %d\n" % sent)
        sys.stdout.flush()
        return None
    if path == "/close":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\npart-one,")
        time.sleep(0.05)
        conn.sendall(b"part-two")
        return None
    if path.startswith("/status"):
        return ("HTTP/1.1 %s Odd\r\nContent-Length: 0\r\n\r\n" % path[7:]).encode()
    if path == "/crfield":
        return b"HTTP/1.1 200 OK\r\nX-Bad: a\rb\r\nContent-Length: 0\r\n\r\n"
    if path == "/304noetag":
        return b"HTTP/1.1 304 Not Modified\r\n\r\n"
    if path == "/reset":
        # Half an answer, then a reset (SO_LINGER 0) instead of a close.
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart")
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return None
    if path == "/chunked":
        conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for piece in (b"alpha", b"beta", b"gamma"):
            conn.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
            time.sleep(0.02)
        conn.sendall(b"0\r\n\r\n")
        return b""
    return reply(200, b"target:" + path.encode(), [("Content-Type", "text/plain")])


def serve(conn, local_port):
    peer_port = conn.getpeername()[1]
    buffer = b""
    with conn:
        while True:
            raw, buffer = read_request(conn, buffer)
            if raw is None:
                return
            sys.stdout.write("REQ %d %s %d\n" % (local_port, base64.b64encode(raw).decode(), peer_port))
            sys.stdout.flush()
            out = answer(raw, conn, local_port)
            if out is None:
                return
            conn.sendall(out)
            if header(raw, b"connection") == "close":
                return


def listen(address):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, 0))
    server.listen(64)
    return server


def accept_loop(server):
    port = server.getsockname()[1]
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, port), daemon=True).start()


def main():
    servers = [listen("127.0.0.1"), listen("127.0.0.2")]
    PORTS.extend(s.getsockname()[1] for s in servers)
    for server in servers:
        threading.Thread(target=accept_loop, args=(server,), daemon=True).start()
    sys.stdout.write("PORTS %d %d\n" % tuple(PORTS))
    sys.stdout.flush()
    sys.stdin.read()  # ends when the test closes stdin or goes


if __name__ == "__main__":
    main()
