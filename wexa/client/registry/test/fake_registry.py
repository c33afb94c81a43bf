#!/usr/bin/python3
"""A service registry on loopback for the client's tests, from the standard
library's http.server alone.

Prints "READY <port>" once listening, then per request the line
"AUTH <Authorization or ->" and the line
"<method> <path, percent-decoded> inm=<If-None-Match or -> accept=<Accept or ->". It listens on
--address (a loopback address, 127.0.0.1 unless given).

Collections (GET, trailing "/" as the client sends them):
  /services/  --items N services, --page-size P per page; "next" carries
              "$limit" and "$offset"; an ETag per page, 304 on a match;
              with --moving-ports each listing from offset 0 puts every
              service on a port of its own, new at each listing
  /pinned/    the same list in one page with a fixed ETag
  /missing/   404
  /status/    status "nok"
  /nodata/    no "data"
  /nostatus/  no "status"
  /emptynext/ an empty page that still links to a next one
  /loop/      one service and a "next" that always names $offset=5
  /broken/    a first page linking to a second one that answers 500
  /mixed/     a relative service uri without port, one with a numeric id,
              one without a name, and a good one on another port
  /announced/ one service per --announce <host>:<port>, in that order
"""
import argparse
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
from fake_http import JsonHandler, serve, start, uuid_of  # noqa: E402


def service(index, port, host="127.0.0.1"):
    return {
        "id": uuid_of(index),
        "uri": "http://%s:%d/svc%d" % (host, port, index),
        "name": "svc%d" % index,
        "serviceCategories": ["media", ["car"]],
        "versions": ["1.0"],
    }


class Handler(JsonHandler):
    def do_GET(self):
        options = self.server.options
        port = self.server.server_address[1]
        # The credentials first: once the request's line is read, they are.
        print("AUTH %s" % self.headers.get("Authorization", "-"), flush=True)
        print("GET %s inm=%s accept=%s" % (urllib.parse.unquote(self.path), self.headers.get("If-None-Match", "-"),
                                          self.headers.get("Accept", "-")), flush=True)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path
        if path == "/services/":
            offset = int(query.get("$offset", "0"))
            limit = int(query.get("$limit", str(options.page_size)))
            if options.moving_ports and offset == 0:
                self.server.generation = getattr(self.server, "generation", -1) + 1
            if options.moving_ports:
                base = 20000 + getattr(self.server, "generation", 0) % 8 * options.items
                items = [service(i, base + i) for i in range(offset, min(offset + limit, options.items))]
            else:
                items = [service(i, port) for i in range(offset, min(offset + limit, options.items))]
            body = {"status": "ok", "data": items}
            if offset + limit < options.items:
                body["paging"] = {"total": options.items,
                                  "next": "http://127.0.0.1:%d/services/?$limit=%d&$offset=%d"
                                          % (port, limit, offset + limit)}
            self.reply_cached(body)
        elif path == "/pinned/":
            self.reply_cached({"status": "ok", "data": [service(i, port) for i in range(options.items)]})
        elif path == "/missing/":
            self.reply(404, {"status": "error"})
        elif path == "/status/":
            self.reply(200, {"status": "nok", "data": []})
        elif path == "/nodata/":
            self.reply(200, {"status": "ok"})
        elif path == "/nostatus/":
            self.reply(200, {"data": []})
        elif path == "/emptynext/":
            self.reply(200, {"status": "ok", "data": [], "paging": {"next": "/emptynext/?$offset=9"}})
        elif path == "/loop/":
            self.reply(200, {"status": "ok", "data": [service(1, port)],
                             "paging": {"next": "/loop/?$offset=5"}})
        elif path == "/broken/":
            if "$offset" in query:
                self.reply(500, {"status": "error"})
            else:
                self.reply(200, {"status": "ok", "data": [service(1, port)],
                                 "paging": {"next": "/broken/?$offset=1&$limit=1"}})
        elif path == "/announced/":
            announced = [where.rsplit(":", 1) for where in options.announce]
            self.reply(200, {"status": "ok", "data": [service(i, int(port), host)
                                                      for i, (host, port) in enumerate(announced)]})
        elif path == "/mixed/":
            self.reply(200, {"status": "ok", "data": [
                {"id": uuid_of(1), "uri": "/relative", "name": "relative", "description": "d",
                 "privileges": ["read", {"deep": ["write"]}]},
                {"id": 7, "uri": "/numeric", "name": "numeric"},
                {"id": uuid_of(3), "uri": "/nameless"},
                "not an object",
                {"id": uuid_of(4), "uri": "/other", "name": "other", "port": options.other_port},
            ]})
        else:
            self.reply(404, {"status": "error"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=30)
    parser.add_argument("--page-size", type=int, default=25)
    parser.add_argument("--other-port", type=int, default=1)
    parser.add_argument("--moving-ports", action="store_true")
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--announce", action="append", default=[])
    options = parser.parse_args()
    serve(start(Handler, options))


if __name__ == "__main__":
    sys.exit(main())
