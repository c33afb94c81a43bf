#!/usr/bin/python3
"""A service registry and its services on one loopback port, for the client
tests, from the standard library's http.server alone.

Prints "READY <port>" once listening, then one line per request (but the
control requests): "<method> <path, percent-decoded> inm=<If-None-Match or ->".

  /registry      --services N services svc0.. on this port, --page-size per
                 page, "next" with "$limit" and "$offset"; ETag, 304 on a match
  /gone          404 (a registry that is no more)
  /oddities      a registry list with a Uri that does not read back and a
                 relative one with a bad category and a zero version
  /svc<i>        the resources of service i (svc0: --resources of them, the
                 others 3), pages as above, with a "service" object; ETag
  /svcgone       404 (listed by the registry with --gone-service)
  /svcstatus     status "error"; /svcnodata: no "data"; /svcbroken: a first
                 page linking to a second one that answers 500; /svcloop: a
                 second page that links to itself
  /control?resources=N&prefix=P&last=L&services=S   changes svc0's list
                 (count, name prefix, name of the last resource) and the
                 registry's (count)
"""
import argparse
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
from fake_http import JsonHandler, emit, serve, start, uuid_of  # noqa: E402


class Handler(JsonHandler):
    def page(self, items, query, path, extra=None):
        size = self.server.options.page_size
        offset = int(query.get("$offset", "0"))
        limit = int(query.get("$limit", str(size)))
        body = {"status": "ok", "data": items[offset:offset + limit]}
        if extra:
            body.update(extra)
        if offset + limit < len(items):
            body["paging"] = {"total": len(items), "next": "http://127.0.0.1:%d%s?$limit=%d&$offset=%d"
                              % (self.server.server_address[1], path, limit, offset + limit)}
        self.reply_cached(body)

    def do_GET(self):
        server = self.server
        options = server.options
        port = server.server_address[1]
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        path = url.path.rstrip("/")
        if path == "/control":
            with server.lock:
                server.resources = int(query.get("resources", server.resources))
                server.prefix = query.get("prefix", server.prefix)
                server.last = query.get("last", server.last)
                server.services = int(query.get("services", server.services))
            self.reply(200, {"status": "ok", "data": []})
            return
        emit("GET %s inm=%s" % (urllib.parse.unquote(self.path), self.headers.get("If-None-Match", "-")))
        if path == "/registry":
            services = [{"id": uuid_of(100 + i), "uri": "http://127.0.0.1:%d/svc%d" % (port, i),
                         "name": "svc%d" % i, "description": "service %d" % i,
                         "serviceCategories": ["media"], "privileges": ["read"], "versions": ["1.2.0"]}
                        for i in range(server.services)]
            if options.gone_service:
                services.append({"id": uuid_of(99), "uri": "http://127.0.0.1:%d/svcgone" % port,
                                 "name": "svcgone"})
            self.page(services, query, "/registry")
        elif path.startswith("/svc") and path[4:].isdigit():
            index = int(path[4:])
            with server.lock:
                count = server.resources if index == 0 else 3
                prefix = server.prefix
                last = server.last
            items = [{"id": uuid_of(1000 * (index + 1) + j), "uri": "%s/res%d" % (path, j),
                      "name": "%sres%d" % (prefix, j)} for j in range(count)]
            if index == 0 and last and items:
                items[-1]["name"] = last
            self.page(items, query, path, {"service": {"description": "served %d" % index}})
        elif path == "/oddities":
            self.reply(200, {"status": "ok", "data": [
                {"id": uuid_of(51), "uri": "%ttp://127.0.0.1:1/svc/b", "name": "stray"},
                {"id": uuid_of(52), "uri": "/svc1", "name": "relative", "serviceCategories": ["media", "Bad"],
                 "versions": ["0.0.0", "2.0.0"]},
            ]})
        elif path == "/svcstatus":
            self.reply(200, {"status": "error", "data": []})
        elif path == "/svcnodata":
            self.reply(200, {"status": "ok"})
        elif path == "/svcbroken":
            if "$offset" in query:
                self.reply(500, {"status": "error"})
            else:
                self.reply(200, {"status": "ok", "data": [{"id": uuid_of(7), "uri": "/svcbroken/r", "name": "r"}],
                                 "paging": {"next": "/svcbroken/?$offset=1&$limit=1"}})
        elif path == "/svcloop":
            self.reply(200, {"status": "ok", "data": [{"id": uuid_of(8), "uri": "/svcloop/r", "name": "r"}],
                             "paging": {"next": "/svcloop/?$offset=1&$limit=1"}})
        else:
            self.reply(404, {"status": "error"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--services", type=int, default=2)
    parser.add_argument("--resources", type=int, default=30)
    parser.add_argument("--page-size", type=int, default=25)
    parser.add_argument("--gone-service", action="store_true")
    options = parser.parse_args()
    server = start(Handler, options)
    server.lock = threading.Lock()
    server.resources = options.resources
    server.prefix = ""
    server.last = ""
    server.services = options.services
    serve(server)


if __name__ == "__main__":
    sys.exit(main())
