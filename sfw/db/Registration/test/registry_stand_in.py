#!/usr/bin/python3
"""A stand-in service registry for the database's registration tests.

HTTP/1.1 with keep-alive on [::1] (port 0 picks a free one, printed as
"port N" once listening). PUT /<name> registers the description (201 with
Location /<new uuid>) unless the name was given with --refuse (500).
DELETE /<uuid> removes an entry (200, 404 when unknown). Each request is
appended to the record file as one JSON line: method, target, body and,
for PUT, the uuid handed out.
"""
import argparse
import http.server
import json
import socketserver
import sys
import threading
import urllib.parse
import uuid

parser = argparse.ArgumentParser()
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--record", required=True)
parser.add_argument("--refuse", action="append", default=[], help="service name whose PUT fails")
args = parser.parse_args()

lock = threading.Lock()
entries = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def record(self, **fields):
        line = {"method": self.command, "target": self.path}
        line.update(fields)
        with lock, open(args.record, "a") as out:
            out.write(json.dumps(line) + "\n")

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() != "chunked":
            return self.rfile.read(int(self.headers.get("Content-Length", "0")))
        body = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip(), 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_PUT(self):
        body = self.body()
        name = urllib.parse.unquote(self.path[1:])
        if name in args.refuse:
            self.record(body=body.decode("utf-8", "replace"))
            return self.answer(500, b"refused")
        new_id = str(uuid.uuid4())
        with lock:
            entries[new_id] = name
        self.record(body=body.decode("utf-8", "replace"), uuid=new_id)
        description = json.loads(body)
        description["id"] = new_id
        self.answer(201, json.dumps(description).encode(), [("Location", "/" + new_id)])

    def do_DELETE(self):
        self.body()
        self.record()
        with lock:
            known = entries.pop(urllib.parse.unquote(self.path[1:]), None) is not None
        self.answer(200 if known else 404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    address_family = __import__("socket").AF_INET6
    daemon_threads = True


server = Server(("::1", args.port), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
