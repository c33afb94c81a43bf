#!/usr/bin/python3
"""A stand-in service registry for the registry client's tests.

Serves HTTP/1.1 with keep-alive on [::1] (port 0 picks a free one, printed
as "port N" once listening). PUT /<name> registers (201, Location /<uuid>),
DELETE /<uuid> removes (200, 404 when unknown), GET / and GET /?name=<name>
list {"data": [...]}, HEAD / answers 200 and HEAD /<uuid> 200 when known,
404 otherwise. Every request is appended to the record file as one JSON line
with its method, raw target, version, headers, decoded body and the client
port of its connection. --mode bends one answer for a test.
"""
import argparse
import http.server
import json
import socket
import sys
import threading
import urllib.parse
import uuid

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--record", required=True)
parser.add_argument("--known", action="append", default=[], help="uuid=name of an entry known from the start")
parser.add_argument("--mode", default="normal")
parser.add_argument("--refuse-delete", action="append", default=[], help="uuid whose removal is refused")
parser.add_argument("--entry-status", action="append", default=[], help="uuid=status for HEAD /uuid")
args = parser.parse_args()

lock = threading.Lock()
entries = {}  # uuid -> description
for item in args.known:
    known_id, name = item.split("=", 1)
    entries[known_id] = {"id": known_id, "uri": "/" + known_id, "name": name, "port": 1, "description": ""}
entry_status = dict((k, int(v)) for k, v in (item.split("=", 1) for item in args.entry_status))


def read_chunked(rfile):
    body = b""
    while True:
        size = int(rfile.readline().split(b";")[0].strip(), 16)
        if size == 0:
            while rfile.readline() not in (b"\r\n", b"\n", b""):
                pass
            return body
        body += rfile.read(size)
        rfile.readline()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def record(self, body):
        line = {"method": self.command, "target": self.path, "version": self.request_version,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "body": body.decode("utf-8", "replace"), "conn": self.client_address[1]}
        with lock, open(args.record, "a") as out:
            out.write(json.dumps(line) + "\n")

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            return read_chunked(self.rfile)
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def answer(self, status, body=b"", headers=(), send_body=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def segment(self):
        return urllib.parse.unquote(urllib.parse.urlsplit(self.path).path[1:])

    def do_PUT(self):
        body = self.body()
        self.record(body)
        description = json.loads(body)
        new_id = str(uuid.uuid4())
        description["id"] = new_id
        description["uri"] = "/" + new_id
        with lock:
            entries[new_id] = description
        if args.mode == "status-200":
            return self.answer(200, b"{}")
        if args.mode == "no-location":
            return self.answer(201, b"{}")
        location = {"later-segment": "/services/" + new_id, "no-uuid": "/" + self.segment()}.get(args.mode, "/" + new_id)
        self.answer(201, json.dumps(description).encode(), [("Location", location)])

    def do_DELETE(self):
        self.record(self.body())
        entry = self.segment()
        with lock:
            if entry in args.refuse_delete:
                return self.answer(500, b"refused")
            if entries.pop(entry, None) is None:
                return self.answer(404, b"unknown")
        self.answer(200)

    def do_GET(self):
        self.record(b"")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        with lock:
            listed = [e for e in entries.values() if "name" not in query or e["name"] == query["name"][0]]
        if args.mode == "list-nonjson":
            return self.answer(200, b"not json")
        if args.mode == "list-partial":
            return self.answer(200, json.dumps({"data": listed[:1] + [5]}).encode())
        if args.mode == "list-nodata":
            return self.answer(200, b'{"items": []}')
        if args.mode == "list-404":
            return self.answer(404, b"gone")
        self.answer(200, json.dumps({"data": listed, "total": len(listed)}).encode())

    def do_HEAD(self):
        self.record(b"")
        entry = self.segment()
        if not entry:
            return self.answer(404 if args.mode == "head-404" else 200, send_body=False)
        with lock:
            known = entry in entries
        self.answer(entry_status.get(entry, 200 if known else 404), send_body=False)


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True


server = Server(("::1", args.port), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
