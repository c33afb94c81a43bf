"""Peers of the client library's tests: a registry on [::1]:80 and a
service, over HTTP or websockets. Every request or frame received is
printed as one JSON line; "ready" once listening."""

import asyncio
import http.server
import json
import socket
import sys
import threading
import urllib.parse

MODE = sys.argv[1]
SERVICE_PORT = int(sys.argv[2])
SERVICE_NAME = sys.argv[3] if len(sys.argv) > 3 else "svc"


def emit(record):
    print(json.dumps(record), flush=True)


ITEMS = ["a&b", "a", "b", "50%", "500", "x#y", "x"]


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
            if path.startswith("/status/"):
                status = int(path.split("/")[2])
                return self.answer(status, ("status %d" % status).encode())
            return self.answer(404, b"{}")
        if path == "/again":
            return self.answer(307, headers=[("Location", service + "/final")])
        parsed = urllib.parse.urlsplit(path)
        if parsed.path.startswith("/svc/items"):
            query = urllib.parse.parse_qs(parsed.query)
            names = query.get("name", [])
            found = [{"name": n, "uri": "/svc/items/%d" % ITEMS.index(n)} for n in ITEMS if n in names]
            return self.answer(200, json.dumps({"data": found}).encode())
        echo = {"method": self.command, "path": path, "body": body}
        return self.answer(200, json.dumps(echo).encode())

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


class Server6(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6


def http_mode():
    class Registry(Handler):
        role = "registry"

    class Service(Handler):
        role = "service"

    servers = [Server6(("::1", 80), Registry), Server6(("::1", SERVICE_PORT), Service)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    emit("ready")
    sys.stdin.read()


async def ws_registry():
    import websockets

    async def handle(ws, path):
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

    async with websockets.serve(handle, "::1", 80):
        emit("ready")
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


async def ws_service():
    import websockets
    counter = 0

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
                await ws.send(json.dumps({"type": "data", "event": event, "data": {"value": counter}}))

    async with websockets.serve(handle, "::1", SERVICE_PORT):
        emit("ready")
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


if MODE == "http":
    http_mode()
elif MODE == "ws-registry":
    asyncio.run(ws_registry())
elif MODE == "ws-service":
    asyncio.run(ws_service())
