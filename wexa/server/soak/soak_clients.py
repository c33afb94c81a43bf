#!/usr/bin/env python3
"""Clients of the server soak, checked with python3 `websockets` (Debian
python3-websockets) and http.client while the test program's application
thread adds, changes and removes elements.

    soak_clients.py <port> <seconds> <list path> <element path>...

For <seconds>:
- websocket clients connect, subscribe to the list (plain, with "$fields",
  with "autosubscribe") and to single elements, read for a moment,
  unsubscribe, and now and then close and connect again; every message must
  be a JSON object of a known type, and every subscribe and unsubscribe is
  answered within a bound;
- HTTP clients GET the list, the service, "/" and the elements, and DELETE
  elements: GET answers 200 or 404, DELETE 200, 404 or 409 (a subscribed
  element), every body JSON.

Every wait is bounded (BOUND seconds): a server that stops answering fails
the run instead of hanging it. Prints "STATS <json>" and "ALL PASSED", or
"FAIL <what>" and exits 1.
"""

import asyncio
import collections
import http.client
import json
import random
import sys
import threading
import time

try:
    import websockets
except ImportError:
    print("FAIL python3 websockets is missing (Debian python3-websockets)", flush=True)
    sys.exit(1)

PORT = int(sys.argv[1])
SECONDS = float(sys.argv[2])
LIST = sys.argv[3]
ELEMENTS = sys.argv[4:]
BOUND = 30.0
WS_CLIENTS = 4
HTTP_CLIENTS = 3
TYPES = {"subscribe", "unsubscribe", "data", "error"}
# 404: an element not (or no longer) there, for a subscribe, for an
# unsubscribe of a subscription its element's removal ended, or for the
# notification of an element removed meanwhile; 410: the subscribed element
# was removed.
WS_ERRORS = {404, 410}

stats_lock = threading.Lock()
stats = {}


def count(key, n=1):
    with stats_lock:
        stats[key] = stats.get(key, 0) + n


class Failure(Exception):
    pass


def parse(what, text):
    try:
        return json.loads(text)
    except ValueError as error:
        raise Failure(f"{what}: no JSON ({error}): {text[:300]!r}")


def check_message(text):
    message = parse("websocket message", text)
    if not isinstance(message, dict) or not isinstance(message.get("event"), str) or message.get("type") not in TYPES:
        raise Failure(f"websocket message of no known shape: {text[:300]!r}")
    if message["type"] == "error" and message.get("code") not in WS_ERRORS:
        raise Failure(f"websocket error answer: {text[:300]!r}")
    count("ws_" + message["type"])
    return message


class Subscriber:
    """One websocket; what it sent and got last goes with a failure."""

    def __init__(self, ws):
        self.ws = ws
        self.history = collections.deque(maxlen=24)

    async def receive(self, timeout):
        text = await asyncio.wait_for(self.ws.recv(), timeout)
        self.history.append("got " + text[:160])
        try:
            return check_message(text)
        except Failure as failure:
            raise Failure(f"{failure}; this websocket's last messages:\n  " + "\n  ".join(self.history))

    async def answer(self, uri, kinds):
        """Reads (and checks) messages until the answer for `uri` comes."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + BOUND
        while True:
            left = deadline - loop.time()
            if left <= 0:
                raise Failure(f"no answer for {uri} within {BOUND} s")
            try:
                message = await self.receive(left)
            except asyncio.TimeoutError:
                continue
            if message["event"] == uri and message["type"] in kinds:
                return message

    async def dwell(self, seconds):
        """Reads (and checks) whatever comes for `seconds`."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + seconds
        while (left := deadline - loop.time()) > 0:
            try:
                await self.receive(left)
            except asyncio.TimeoutError:
                return

    async def send(self, message):
        text = json.dumps(message)
        self.history.append("sent " + text)
        await asyncio.wait_for(self.ws.send(text), BOUND)

    async def subscribe(self, uri, **options):
        await self.send(dict({"event": uri, "type": "subscribe"}, **options))
        return (await self.answer(uri, ("subscribe", "error")))["type"] == "subscribe"

    async def unsubscribe(self, uri, **options):
        await self.send(dict({"event": uri, "type": "unsubscribe"}, **options))
        await self.answer(uri, ("unsubscribe", "error"))


def pick_uris(rng, held):
    """Some paths this websocket is not subscribed to yet: at most one of
    the list's forms, since an unsubscribe names its subscription by path
    alone (the REST server ends the first one of that path, whatever its
    query)."""
    lists = [] if any(uri.startswith(LIST + "?") or uri == LIST for uri in held) else \
        rng.sample((LIST, LIST + "?$fields=name,n", LIST + "?$limit=5"), rng.randint(0, 1))
    elements = [uri for uri in ELEMENTS if uri not in held]
    uris = lists + rng.sample(elements, min(len(elements), rng.randint(1, 3)))
    rng.shuffle(uris)
    return uris


async def ws_client(number, deadline):
    rng = random.Random(number)
    loop = asyncio.get_running_loop()
    while loop.time() < deadline:
        ws = await asyncio.wait_for(websockets.connect(f"ws://127.0.0.1:{PORT}/", open_timeout=BOUND), BOUND)
        count("ws_connections")
        try:
            s = Subscriber(ws)
            held = {}
            for _ in range(rng.randint(1, 6)):
                if loop.time() >= deadline:
                    break
                for uri in pick_uris(rng, held):
                    auto = uri == LIST and rng.random() < 0.5
                    options = {"autosubscribe": True} if auto else {}
                    if await s.subscribe(uri, **options):
                        held[uri] = options
                await s.dwell(rng.uniform(0.0, 0.2))
                # Some subscriptions stay until the websocket closes.
                for uri, options in list(held.items()):
                    if rng.random() < 0.8:
                        await s.unsubscribe(uri, **options)
                        del held[uri]
        finally:
            await asyncio.wait_for(ws.close(), BOUND)


def http_client(number, deadline, failures):
    rng = random.Random(100 + number)
    reads = [LIST, LIST + "?$limit=5&$sortby=-n", LIST + "?$fields=name,n&$limit=40", "/vehicle", "/"] + ELEMENTS
    connection = http.client.HTTPConnection("127.0.0.1", PORT, timeout=BOUND)
    try:
        while time.monotonic() < deadline and not failures:
            if rng.random() < 0.05:
                method, path, allowed = "DELETE", rng.choice(ELEMENTS), (200, 404, 409)
            else:
                method, path, allowed = "GET", rng.choice(reads), (200, 404)
            connection.request(method, path)
            reply = connection.getresponse()
            body = reply.read()
            if reply.status not in allowed:
                raise Failure(f"{method} {path}: {reply.status} {body[:300]!r}")
            parse(f"{method} {path} ({reply.status})", body.decode("utf-8"))
            count(f"http_{method}_{reply.status}")
    except Exception as error:  # reported by the main thread
        failures.append(f"HTTP client {number}: {type(error).__name__}: {error}")
    finally:
        connection.close()


async def main():
    loop = asyncio.get_running_loop()
    deadline = loop.time() + SECONDS
    failures = []
    threads = [threading.Thread(target=http_client, args=(n, time.monotonic() + SECONDS, failures))
               for n in range(HTTP_CLIENTS)]
    for thread in threads:
        thread.start()
    try:
        await asyncio.gather(*(ws_client(n, deadline) for n in range(WS_CLIENTS)))
    finally:
        for thread in threads:
            thread.join(SECONDS + BOUND)
    if any(thread.is_alive() for thread in threads):
        raise Failure("an HTTP client still waits for an answer")
    if failures:
        raise Failure(failures[0])
    with stats_lock:
        print("STATS " + json.dumps(stats, sort_keys=True), flush=True)
        for needed in ("ws_subscribe", "ws_data", "http_GET_200"):
            if not stats.get(needed):
                raise Failure(f"no {needed} in {SECONDS} s")


try:
    asyncio.run(main())
    print("ALL PASSED", flush=True)
except Exception as failure:  # report and fail, whatever went wrong
    print(f"FAIL {type(failure).__name__}: {failure}", flush=True)
    sys.exit(1)
