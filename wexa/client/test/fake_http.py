"""What the client tests' python3 fake servers share, from the standard
library's http.server alone: JSON replies, ETag answers (304 on a match),
the ids they hand out, and the start on a free loopback port that prints
"READY <port>" once listening.

The fakes import it from beside their own folder:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
"""
import hashlib
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def uuid_of(index):
    return "00000000-0000-4000-8000-%012d" % index


def etag_of(text):
    return '"%s"' % hashlib.sha1(text.encode()).hexdigest()


class JsonHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=None, etag=None, headers=()):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        if etag:
            self.send_header("ETag", etag)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reply_tagged(self, body, etag):
        if self.headers.get("If-None-Match") == etag:
            self.reply(304, etag=etag)
        else:
            self.reply(200, body, etag)

    def reply_cached(self, body):
        self.reply_tagged(body, etag_of(json.dumps(body, sort_keys=True)))


_emit_lock = threading.Lock()


def emit(line):
    """One record a line, whole: the handlers run on threads of their own,
    and print writes a text and its newline apart, so two records could
    merge into one line the test cannot read."""
    with _emit_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def start(handler, options):
    """The server on a free loopback port (of options.address when the fake
    has that option, else 127.0.0.1), its options at hand for the handler;
    the caller adds what else it keeps, then calls serve."""
    server = ThreadingHTTPServer((getattr(options, "address", "127.0.0.1"), 0), handler)
    server.options = options
    return server


def serve(server):
    emit("READY %d" % server.server_address[1])
    server.serve_forever()
