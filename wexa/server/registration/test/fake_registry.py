#!/usr/bin/python3
"""A service registry stand-in for the registration tests.

Listens on 127.0.0.1 (a free port, first line {"port": n}) and writes one
JSON line per request it gets: monotonic time, method, path, body and, for
an accepted PUT, the id it assigned. Its answers follow the arguments:

  --put 500,500,201   statuses of successive PUTs (the last one repeats)
  --head 200          statuses of successive HEADs (the last one repeats)
  --location id       per accepted PUT: "id" (a fresh Uuid as the last
                      segment), "none" (no Location), "noid" (a last segment
                      that is no Uuid), "null" (the null Uuid); a list, the
                      last one repeats
  --silent            read each request and never answer it
  --probe             before answering a DELETE, GET the "uri" that the PUT
                      of that id carried and log its status ("probe", null
                      when nothing answers there)
  --hold-delete FILE  log the first DELETE as it comes and answer it once
                      FILE exists (at most 30 s later)

DELETE is answered 200, anything else 405.
"""

import argparse
import json
import os
import sys
import threading
import time
import urllib.error
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def sequence(text):
    return [item.strip() for item in text.split(",") if item.strip()]


class Script:
    def __init__(self, args):
        self.lock = threading.Lock()
        self.put = sequence(args.put)
        self.head = sequence(args.head)
        self.location = sequence(args.location)
        self.silent = args.silent
        self.probe = args.probe
        self.hold_delete = args.hold_delete
        self.uris = {}
        self.counts = {"PUT": 0, "HEAD": 0, "LOC": 0}

    def next(self, kind, items):
        with self.lock:
            index = min(self.counts[kind], len(items) - 1)
            self.counts[kind] += 1
            return items[index]


def log(record):
    sys.stdout.write(json.dumps(record, sort_keys=True) + "\n")
    sys.stdout.flush()


def probe(uri):
    if not uri:
        return None
    try:
        with urllib.request.urlopen(uri, timeout=5) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except (OSError, ValueError):
        return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def answer(self, status, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def handle_any(self):
        record = {"t": time.monotonic(), "method": self.command, "path": self.path, "body": self.body()}
        script = self.server.script
        if script.silent:
            log(record)
            time.sleep(3600)
            return
        if self.command == "PUT":
            status = int(script.next("PUT", script.put))
            headers = []
            if status == 201:
                form = script.next("LOC", script.location)
                assigned = str(uuid.uuid4())
                if form == "id":
                    headers.append(("Location", "http://127.0.0.1/registry/" + assigned))
                    record["id"] = assigned
                    try:
                        script.uris[assigned] = json.loads(record["body"]).get("uri")
                    except (ValueError, AttributeError):
                        pass
                elif form == "noid":
                    headers.append(("Location", "http://127.0.0.1/registry/not-an-id"))
                elif form == "null":
                    headers.append(("Location", "http://127.0.0.1/" + str(uuid.UUID(int=0))))
            record["status"] = status
            log(record)
            self.answer(status, headers)
        elif self.command == "HEAD":
            status = int(script.next("HEAD", script.head))
            record["status"] = status
            log(record)
            self.answer(status)
        elif self.command == "DELETE":
            if script.probe:
                record["probe"] = probe(script.uris.get(self.path.rsplit("/", 1)[-1]))
            record["status"] = 200
            log(record)
            with script.lock:
                held, script.hold_delete = script.hold_delete, None
            if held:
                deadline = time.monotonic() + 30
                while not os.path.exists(held) and time.monotonic() < deadline:
                    time.sleep(0.005)
            self.answer(200)
        else:
            record["status"] = 405
            log(record)
            self.answer(405)

    do_PUT = do_HEAD = do_DELETE = do_GET = do_POST = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--put", default="201")
    parser.add_argument("--head", default="200")
    parser.add_argument("--location", default="id")
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--probe", action="store_true")
    parser.add_argument("--hold-delete", default=None)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.script = Script(args)
    log({"port": server.server_address[1]})
    server.serve_forever()


if __name__ == "__main__":
    main()
