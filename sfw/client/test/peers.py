"""Peers of the client library's tests: a registry on [::1]:80 and a
service, over HTTP or websockets. Every request or frame received is
printed as one JSON line; "ready" once listening.

Modes: http (registry and service over HTTP), redirect (a registry that
sends every request on to the service port), ws-registry, ws-registry-drop
(closes its first websocket 1 s after the first subscription), ws-service,
ws-service-drop (the same for the service), ws-flood (answers a subscription
with 2 KB notifications for 8 s, then a last one), tcp-silent (accepts TCP
on the service port and never answers)."""

import asyncio
import fnmatch
import http.server
import json
import socket
import sys
import threading
import time
import urllib.parse

MODE = sys.argv[1]
SERVICE_PORT = int(sys.argv[2])
SERVICE_NAME = sys.argv[3] if len(sys.argv) > 3 else "svc"


EMIT_LOCK = threading.Lock()


def emit(record):
    # Server threads emit side by side: print() writes the line and its
    # newline apart, so two records could merge into one unreadable line.
    line = json.dumps(record) + "\n"
    with EMIT_LOCK:
        sys.stdout.write(line)
        sys.stdout.flush()


# "500" before "50%": a search for "50%" finds both, as the real servers do.
ITEMS = ["a&b", "a", "b", "500", "50%", "x#y", "x", "a,b"]


def search_matches(value, name):
    """The framework's search: the query value decoded once, split at ","
    into trimmed values, each a whole-text match in which "%" stands for any
    run of characters."""
    for part in value.split(","):
        part = part.strip()
        if part and fnmatch.fnmatchcase(name, part.replace("[", "[[]").replace("*", "[*]")
                                         .replace("?", "[?]").replace("%", "*")):
            return True
    return False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    role = "registry"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        emit({"server": self.role, "method": self.command, "path": self.path,
              "headers": {k: v for k, v in self.headers.items()}, "body": body})
        service = "http://[::1]:%d" % SERVICE_PORT
        path = self.path
        if self.role == "redirect":
            return self.answer(307, headers=[("Location", service + path)])
        if self.role == "registry":
            if path.startswith("/one/") or path.startswith("/svc/"):
                return self.answer(307, headers=[("Location", service + path)])
            if path.startswith("/twice/"):
                return self.answer(307, headers=[("Location", service + "/again")])
            if path.startswith("/https/"):
                return self.answer(307, headers=[("Location", "https://[::1]:%d/x" % SERVICE_PORT)])
            if path.startswith("/multi/"):
                data = {"data": [{"hostAddress": service + "/multi/x"}]}
                return self.answer(300, json.dumps(data).encode())
            if path.startswith("/multiempty"):
                return self.answer(300, b'{"data":[]}')
            if path.startswith("/multinohost"):
                return self.answer(300, b'{"data":[{"name":"x"}]}')
            if path.startswith("/nolocation"):
                return self.answer(307, b"moved")
            if path.startswith("/big/"):
                return self.answer(200, b"x" * int(path.split("/")[2]))
            if path.startswith("/drip"):
                # A whole answer announced, then one byte every 100 ms.
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                try:
                    for _ in range(1000):
                        self.wfile.write(b"x")
                        self.wfile.flush()
                        time.sleep(0.1)
                except OSError:
                    pass
                return None
            if path.startswith("/status/"):
                status = int(path.split("/")[2])
                return self.answer(status, ("status %d" % status).encode())
            return self.answer(404, b"{}")
        if path == "/again":
            return self.answer(307, headers=[("Location", service + "/final")])
        parsed = urllib.parse.urlsplit(path)
        if parsed.path.startswith("/svc/items"):
            query = urllib.parse.parse_qs(parsed.query)
            values = query.get("name", [])
            found = [{"name": n, "uri": "/svc/items/%d" % ITEMS.index(n)} for n in ITEMS
                     if any(search_matches(v, n) for v in values)]
            return self.answer(200, json.dumps({"data": found}).encode())
        echo = {"method": self.command, "path": path, "body": body}
        return self.answer(200, json.dumps(echo).encode())

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def http_mode(redirect_only=False):
    class Registry(Handler):
        role = "redirect" if redirect_only else "registry"

    class Service(Handler):
        role = "service"

    servers = [Server6(("::1", 80), Registry)]
    if not redirect_only:
        servers.append(Server6(("::1", SERVICE_PORT), Service))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    emit("ready")
    sys.stdin.read()


async def close_first_after_subscribe(ws, state):
    """The first websocket that subscribes is closed 1 s later."""
    if state.get("dropped"):
        return
    state["dropped"] = True

    async def close_later():
        await asyncio.sleep(1)
        emit({"closed": True})
        await ws.close()
    asyncio.get_running_loop().create_task(close_later())


async def ws_registry(drop=False):
    import websockets
    state = {}

    async def handle(ws, path):
        emit({"server": "registry", "path": path, "connected": True})
        async for text in ws:
            emit({"server": "registry", "path": path, "frame": text})
            message = json.loads(text)
            event = message.get("event", "")
            await ws.send(json.dumps({"type": "subscribe", "event": event}))
            name = urllib.parse.parse_qs(urllib.parse.urlsplit(event).query).get("name", [""])[0]
            entries = [{"name": "other", "uri": "http://[::1]:1/other", "port": 1}]
            if name == SERVICE_NAME:
                entries.append({"name": SERVICE_NAME, "uri": "http://[::1]:%d/%s" % (SERVICE_PORT, SERVICE_NAME),
                                "port": SERVICE_PORT})
            await ws.send(json.dumps({"type": "data", "event": event, "data": entries}))
            if drop:
                await close_first_after_subscribe(ws, state)

    async with websockets.serve(handle, "::1", 80):
        emit("ready")
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


async def flood(ws, event):
    """2 KB notifications for 8 s (at most 2,000,000), then the last one."""
    pad = "x" * 2000
    sent = 0
    end = time.monotonic() + 8
    while time.monotonic() < end and sent < 2000000:
        sent += 1
        await ws.send(json.dumps({"type": "data", "event": event, "data": {"value": sent, "pad": pad}}))
    sent += 1
    await ws.send(json.dumps({"type": "data", "event": event, "data": {"value": sent, "last": True}}))
    emit({"flooded": sent})


async def ws_service(drop=False, flooding=False):
    import websockets
    counter = 0
    state = {}

    async def handle(ws, path):
        nonlocal counter
        emit({"server": "service", "path": path, "connected": True})
        async for text in ws:
            emit({"server": "service", "path": path, "frame": text})
            message = json.loads(text)
            if message.get("type") == "subscribe":
                counter += 1
                event = message["event"]
                await ws.send(json.dumps({"type": "subscribe", "event": event}))
                if flooding:
                    asyncio.get_running_loop().create_task(flood(ws, event))
                    continue
                await ws.send(json.dumps({"type": "data", "event": event, "data": {"value": counter}}))
                if drop:
                    await close_first_after_subscribe(ws, state)

    async with websockets.serve(handle, "::1", SERVICE_PORT):
        emit("ready")
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


def tcp_silent():
    listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("::1", SERVICE_PORT))
    listener.listen(16)
    held = []

    def accept():
        while True:
            connection, _ = listener.accept()
            held.append(connection)
            emit({"server": "silent", "accepted": len(held)})
    threading.Thread(target=accept, daemon=True).start()
    emit("ready")
    sys.stdin.read()


if MODE == "http":
    http_mode()
elif MODE == "redirect":
    http_mode(redirect_only=True)
elif MODE == "ws-registry":
    asyncio.run(ws_registry())
elif MODE == "ws-registry-drop":
    asyncio.run(ws_registry(drop=True))
elif MODE == "ws-service":
    asyncio.run(ws_service())
elif MODE == "ws-service-drop":
    asyncio.run(ws_service(drop=True))
elif MODE == "ws-flood":
    asyncio.run(ws_service(flooding=True))
elif MODE == "tcp-silent":
    tcp_silent()
