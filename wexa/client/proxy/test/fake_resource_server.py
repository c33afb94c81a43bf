#!/usr/bin/python3
"""A web-service resource server on loopback for the proxies' tests, from the
standard library alone: HTTP/1.1 and, on the same port, the websocket of the
REST event protocol (RFC 6455 text frames, no extension).

Prints "READY <port>" once listening, then one line per request of a client:
  "REQ <method> <path, percent-decoded> inm=<If-None-Match or -> body=<json or ->"
and one per websocket message it gets: "WS <json, keys sorted>".

The resource /svc/doors (also with a trailing "/") holds --items elements
(door0, door1, ...), listed --page-size per page; "next" carries "$limit" and
"$offset" and is left out on the last page; an ETag per page and 304 on a
match. Element objects carry a relative "uri" /svc/doors/<id>. The list
/svc/loop holds one element, and its second page links to itself.

  GET    /svc/doors/<id>          the element in the envelope; "$spec" gives a
                                  specification; 404 for an unknown id
  PUT    /svc/doors/              201 with Location /svc/doors/<id of 2000 + n,
                                  n created before> and status "ok"; an element
                                  named "refused" gets 200
  POST   /svc/doors/<id>          200; the element named "stubborn" gets 500,
                                  "created" 201 and "nocontent" 204, and
                                  none of them takes the fields
  POST   /svc/doors/?<query>      200, the fields applied to every element
  DELETE /svc/doors/<id>          200 status "ok"; "sticky" answers status
                                  "error"; an unknown id 404 status "ok"

Control (not logged): POST /control/notify with {"event": ..., "data": ...}
sends a data message to every websocket; POST /control/set with
{"name": ..., "field": ..., "value": ...} changes an element on the server;
POST /control/flood with {"event": ..., "count": N, "bytes": B, "other": ...}
answers at once, then sends every websocket N data messages of the event
(data {"seq": i, "blob": B characters}) and, after the first half of them,
one of the other event (data {"open": true, "sent": the wall-clock time of
its sending in ms since 1970}); it prints "FLOODED <N>" when all were
written.
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test"))
from fake_http import JsonHandler, emit, etag_of, serve, start, uuid_of  # noqa: E402

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class State:
    def __init__(self, items):
        self.lock = threading.Lock()
        self.elements = []
        for i in range(items):
            self.elements.append({"id": uuid_of(i), "name": "door%d" % i, "uri": "/svc/doors/" + uuid_of(i),
                                  "open": False})
        for name in ("stubborn", "sticky", "created", "nocontent"):
            index = len(self.elements) + 1000
            self.elements.append({"id": uuid_of(index), "name": name, "uri": "/svc/doors/" + uuid_of(index),
                                  "open": False})
        self.sockets = []
        self.created = 0

    def find(self, element_id):
        for element in self.elements:
            if element["id"] == element_id:
                return element
        return None


def compact(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"))


def recv_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_frame(conn):
    head = recv_exact(conn, 2)
    opcode = head[0] & 0x0F
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack("!H", recv_exact(conn, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", recv_exact(conn, 8))[0]
    mask = recv_exact(conn, 4) if head[1] & 0x80 else b"\0\0\0\0"
    payload = bytearray(recv_exact(conn, length))
    for i in range(len(payload)):
        payload[i] ^= mask[i % 4]
    return opcode, bytes(payload)


def frame(opcode, payload):
    length = len(payload)
    if length < 126:
        head = struct.pack("!BB", 0x80 | opcode, length)
    elif length < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, length)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, length)
    return head + payload


class Socket:
    def __init__(self, conn):
        self.conn = conn
        self.lock = threading.Lock()

    def send_text(self, text):
        with self.lock:
            self.conn.sendall(frame(1, text.encode()))


def flood(sockets, order):
    count = order["count"]
    blob = "x" * order["bytes"]
    try:
        for i in range(count):
            message = json.dumps({"type": "data", "event": order["event"], "data": {"seq": i, "blob": blob}})
            for ws in sockets:
                ws.send_text(message)
            if i == count // 2:
                other = json.dumps({"type": "data", "event": order["other"],
                                    "data": {"open": True, "sent": time.time() * 1000}})
                for ws in sockets:
                    ws.send_text(other)
        emit("FLOODED %d" % count)
    except OSError:
        pass  # the client went: the flood ends with it


class Handler(JsonHandler):
    def body(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length == 0:
            return None
        return json.loads(self.rfile.read(length))

    def log(self, body):
        emit("REQ %s %s inm=%s body=%s" % (self.command, urllib.parse.unquote(self.path),
                                         self.headers.get("If-None-Match", "-"),
                                         "-" if body is None else compact(body)))

    def split(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        parts = [p for p in url.path.split("/") if p]
        return url.path, parts, query

    def websocket(self):
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        self.wfile.flush()
        state = self.server.state
        ws = Socket(self.connection)
        with state.lock:
            state.sockets.append(ws)
        try:
            while True:
                opcode, payload = read_frame(self.connection)
                if opcode == 8:
                    with ws.lock:
                        self.connection.sendall(frame(8, payload[:2]))
                    break
                if opcode == 9:
                    with ws.lock:
                        self.connection.sendall(frame(10, payload))
                    continue
                if opcode != 1:
                    continue
                message = json.loads(payload)
                emit("WS %s" % compact(message))
                event = message.get("event", "")
                if message.get("type") == "subscribe" and "status" not in message:
                    ws.send_text(json.dumps({"type": "subscribe", "event": event, "status": "ok"}))
                elif message.get("type") == "unsubscribe" and "status" not in message:
                    ws.send_text(json.dumps({"type": "unsubscribe", "event": event, "status": "ok"}))
        except (ConnectionError, OSError, ValueError):
            pass
        finally:
            with state.lock:
                if ws in state.sockets:
                    state.sockets.remove(ws)
        self.close_connection = True

    def list_page(self, query):
        state = self.server.state
        offset = int(query.get("$offset", "0"))
        limit = int(query.get("$limit", str(self.server.options.page_size)))
        with state.lock:
            everything = [dict(e) for e in state.elements if e["name"].startswith("door")]
        items = everything[offset:offset + limit]
        body = {"status": "ok", "data": items}
        if offset + limit < len(everything):
            body["paging"] = {"total": len(everything),
                              "next": "/svc/doors/?$limit=%d&$offset=%d" % (limit, offset + limit)}
        self.reply_tagged(body, etag_of(compact(body)))

    def do_GET(self):
        if self.headers.get("Upgrade", "").lower() == "websocket":
            self.websocket()
            return
        self.log(None)
        path, parts, query = self.split()
        state = self.server.state
        if parts == ["svc", "doors"]:
            self.list_page(query)
        elif parts == ["svc", "loop"]:
            self.reply(200, {"status": "ok", "data": [{"id": uuid_of(3000), "uri": "/svc/loop/x", "name": "x"}],
                             "paging": {"next": "/svc/loop/?$offset=1&$limit=1"}})
        elif len(parts) == 3 and parts[:2] == ["svc", "doors"]:
            with state.lock:
                element = state.find(parts[2])
                element = dict(element) if element else None
            if element is None:
                self.reply(404, {"status": "error"})
            elif "$spec" in query:
                # door1's specification is the empty object.
                spec = {} if element["name"] == "door1" else {"type": "object",
                                                              "properties": {"open": {"type": "boolean"}}}
                self.reply(200, spec)
            else:
                self.reply(200, {"status": "ok", "data": element})
        else:
            self.reply(404, {"status": "error"})

    def do_PUT(self):
        body = self.body()
        self.log(body)
        _, parts, _ = self.split()
        if parts != ["svc", "doors"] or not isinstance(body, dict):
            self.reply(404, {"status": "error"})
            return
        if body.get("name") == "refused":
            self.reply(200, {"status": "ok"})
            return
        with self.server.state.lock:
            new_id = uuid_of(2000 + self.server.state.created)
            self.server.state.created += 1
        element = dict(body)
        element["id"] = new_id
        element["uri"] = "/svc/doors/" + new_id
        with self.server.state.lock:
            self.server.state.elements.append(element)
        self.reply(201, {"status": "ok"}, headers=[("Location", "/svc/doors/" + new_id)])

    def do_POST(self):
        path, parts, query = self.split()
        body = self.body()
        state = self.server.state
        if parts == ["control", "notify"]:
            message = json.dumps({"type": "data", "event": body["event"], "data": body["data"]})
            with state.lock:
                sockets = list(state.sockets)
            for ws in sockets:
                ws.send_text(message)
            self.reply(200, {"status": "ok", "sockets": len(sockets)})
            return
        if parts == ["control", "flood"]:
            with state.lock:
                sockets = list(state.sockets)
            threading.Thread(target=flood, args=(sockets, body), daemon=True).start()
            self.reply(200, {"status": "ok", "sockets": len(sockets)})
            return
        if parts == ["control", "set"]:
            with state.lock:
                for element in state.elements:
                    if element["name"] == body["name"]:
                        element[body["field"]] = body["value"]
            self.reply(200, {"status": "ok"})
            return
        self.log(body)
        if parts == ["svc", "doors"]:
            with state.lock:
                for element in state.elements:
                    element.update(body)
            self.reply(200, {"status": "ok"})
        elif len(parts) == 3 and parts[:2] == ["svc", "doors"]:
            with state.lock:
                element = state.find(parts[2])
                refusals = {"stubborn": 500, "created": 201, "nocontent": 204}
                if element is not None and element["name"] not in refusals:
                    element.update(body)
            if element is None:
                self.reply(404, {"status": "error"})
            elif element["name"] == "nocontent":
                self.reply(204)
            elif element["name"] in refusals:
                self.reply(refusals[element["name"]], {"status": "ok"})
            else:
                self.reply(200, {"status": "ok"})
        else:
            self.reply(404, {"status": "error"})

    def do_DELETE(self):
        self.log(None)
        _, parts, _ = self.split()
        state = self.server.state
        if len(parts) != 3 or parts[:2] != ["svc", "doors"]:
            self.reply(404, {"status": "error"})
            return
        with state.lock:
            element = state.find(parts[2])
            if element is not None and element["name"] != "sticky":
                state.elements.remove(element)
        if element is None:
            self.reply(404, {"status": "ok"})
        elif element["name"] == "sticky":
            self.reply(200, {"status": "error"})
        else:
            self.reply(200, {"status": "ok"})


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=30)
    parser.add_argument("--page-size", type=int, default=25)
    options = parser.parse_args()
    server = start(Handler, options)
    server.daemon_threads = True
    server.state = State(options.items)
    serve(server)


if __name__ == "__main__":
    sys.exit(main())
