#!/usr/bin/env python3
"""Websocket subscriptions of a published tree, checked with python3
`websockets` (Debian python3-websockets) as the subscriber.

    ws_subscriptions.py <port>

The tree belongs to the test program that starts this script: the service
"vehicle" with the resources "seats" (seat-a n=1, seat-b n=2) and "doors"
(door-01 to door-30, n = their number). Changes by the application are
asked for on standard output as "CMD <words>" and done once the test
program answers a line on standard input ("ok" and what it read back).
Prints "PASS <check>" per check and "ALL PASSED" at the end; exits 1 on
the first failure with what was seen.
"""

import asyncio
import json
import re
import sys
import urllib.request

try:
    import websockets
except ImportError:
    print("FAIL python3 websockets is missing (Debian python3-websockets)", flush=True)
    sys.exit(1)

PORT = int(sys.argv[1])
QUIET = 1.0  # an identical update must stay silent this long


def expect(what, got, wanted):
    if got != wanted:
        raise AssertionError(f"{what}: got {got!r}, wanted {wanted!r}")


async def command(*words):
    print("CMD " + " ".join(str(w) for w in words), flush=True)
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    reply = line.split()
    if not reply or reply[0] != "ok":
        raise AssertionError(f"command {words}: {line!r}")
    return reply[1:]


def listing(path):
    with urllib.request.urlopen(f"http://127.0.0.1:{PORT}{path}?$limit=25", timeout=10) as reply:
        return {item["name"]: item["id"] for item in json.loads(reply.read())["data"]}


class Subscriber:
    """One websocket; every message read is kept, checks wait for theirs."""

    def __init__(self, ws):
        self.ws = ws
        self.seen = []
        self.texts = {}  # id of a message seen -> the text it came as

    async def next(self, timeout):
        text = await asyncio.wait_for(self.ws.recv(), timeout)
        message = json.loads(text)
        self.texts[id(message)] = text
        return message

    async def data_text(self, uri, what, predicate=lambda m: True):
        """The text of the next data message of `uri` that passes."""
        message = await self.wait_for(what, lambda m: data_of(uri)(m) and predicate(m))
        return self.texts[id(message)]

    async def wait_for(self, what, predicate, timeout=10):
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            left = deadline - loop.time()
            if left <= 0:
                raise AssertionError(f"no {what} within {timeout} s; seen {self.seen[-8:]}")
            try:
                message = await self.next(left)
            except asyncio.TimeoutError:
                continue
            self.seen.append(message)
            if predicate(message):
                return message

    async def wait_for_each(self, what, predicates, timeout=10):
        """One message per named predicate, in whatever order they come."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        got = {}
        while len(got) < len(predicates):
            left = max(deadline - loop.time(), 0.001)
            missing = [name for name in predicates if name not in got]
            message = await self.wait_for(f"{what} ({', '.join(missing)})",
                                          lambda m: any(predicates[n](m) for n in missing), left)
            got[next(n for n in missing if predicates[n](message))] = message
        return got

    async def silent(self, what, predicate, seconds=QUIET):
        loop = asyncio.get_running_loop()
        deadline = loop.time() + seconds
        while (left := deadline - loop.time()) > 0:
            try:
                message = await self.next(left)
            except asyncio.TimeoutError:
                return
            self.seen.append(message)
            if predicate(message):
                raise AssertionError(f"{what}: unexpected {message}")

    async def send(self, message):
        await self.ws.send(json.dumps(message))

    async def subscribe(self, uri, **fields):
        await self.send(dict({"event": uri, "type": "subscribe"}, **fields))
        return await self.wait_for(f"answer to subscribe {uri}",
                                   lambda m: m.get("event") == uri and m.get("type") in ("subscribe", "error"))


def data_of(uri):
    return lambda m: m.get("event") == uri and m.get("type") == "data"


def error_of(uri):
    return lambda m: m.get("event") == uri and m.get("type") == "error"


def any_of(uri):
    return lambda m: m.get("event") == uri


def is_child_data(parent):
    """Data of a subscription of one child's bare path: the script's own
    subscriptions of a child with a query are no child subscriptions."""
    child = re.compile(re.escape(parent) + r"/[^/?#]+")
    return lambda m: m.get("type") == "data" and child.fullmatch(m.get("event", "")) is not None


async def element_changes(s, seats):
    a = f"/vehicle/seats/{seats['seat-a']}"
    expect("subscribe", (await s.subscribe(a))["status"], "ok")
    expect("initial data", (await s.wait_for("initial data", data_of(a)))["data"]["n"], 1)
    await command("set", "seat-a", 2)
    expect("changed data", (await s.wait_for("data after a change", data_of(a)))["data"]["n"], 2)
    await s.silent("one message per change", any_of(a))
    await command("set", "seat-a", 2)
    await s.silent("an identical update", any_of(a))
    # Data the subscriber already has is not sent again: the element's
    # answer hashes as the data message the REST server sent.
    await command("touch", f"/vehicle/seats/{seats['seat-a']}")
    await s.silent("an unchanged element notified", any_of(a))
    expect("status", await command("status", a), ["Subscribed"])
    # A transaction's changes arrive once, with the committed value.
    await command("commit", "seat-a", 7)
    expect("committed data", (await s.wait_for("data after a commit", data_of(a)))["data"]["n"], 7)
    await s.silent("one message per commit", any_of(a))
    await command("set", "seat-a", 2)
    expect("data set back", (await s.wait_for("data set back", data_of(a)))["data"]["n"], 2)


async def list_subscriptions(s, seats):
    plain = "/vehicle/seats"
    fields = "/vehicle/seats?$fields=name,n"
    expect("subscribe list", (await s.subscribe(plain))["status"], "ok")
    expect("initial list", len((await s.wait_for("initial list", data_of(plain)))["data"]), 2)
    expect("subscribe fields", (await s.subscribe(fields))["status"], "ok")
    first = (await s.wait_for("initial field list", data_of(fields)))["data"]
    expect("field list", sorted((e["name"], e["n"]) for e in first), [("seat-a", 2), ("seat-b", 2)])
    # A change inside an element reaches the list with "$fields" only.
    await command("set", "seat-b", 5)
    changed = (await s.wait_for("field list after a change", data_of(fields)))["data"]
    expect("changed field list", sorted(e["n"] for e in changed), [2, 5])
    await s.silent("plain list on an element change", data_of(plain))
    # Notified as changed (type 0), the plain list sends what its subscriber
    # has not seen yet; the bare array of an unpaged list hashes as sent, so
    # the next one sends nothing.
    await command("touch", plain)
    caught_up = (await s.wait_for("plain list catching up", data_of(plain)))["data"]
    expect("caught up", sorted(e["n"] for e in caught_up), [2, 5])
    await command("touch", plain)
    await s.silent("an unchanged unpaged list notified", data_of(plain))
    await command("add", "seat-c", 3)
    expect("list after an add", len((await s.wait_for("list after an add", data_of(plain)))["data"]), 3)
    # The service (its resources as references, and itself) and the server
    # (its services as references) are not sent again when notified
    # unchanged. Messages of one subscription keep their order: had a
    # notification sent anything, it would come before the unsubscribe
    # answer.
    for listed in ("/vehicle", "/"):
        expect(f"subscribe {listed}", (await s.subscribe(listed))["status"], "ok")
        await s.wait_for(f"initial data of {listed}", data_of(listed))
        for _ in range(2):
            await command("touch", listed)
        await s.send({"event": listed, "type": "unsubscribe"})
        answer = await s.wait_for(f"the next message of {listed}", any_of(listed))
        expect(f"{listed} notified unchanged, then left", answer.get("type"), "unsubscribe")


async def paged_list(s, doors):
    """A subscriber of one page of a list is told of a change only when what
    it was sent (the page and its paging part) shows it."""
    paged = "/vehicle/doors?$fields=n&$limit=5"
    expect("subscribe page", (await s.subscribe(paged))["status"], "ok")
    first = await s.wait_for("initial page", data_of(paged))
    on_page = [e["name"] for e in first["data"]]
    expect("page size", len(on_page), 5)
    expect("paging part", first["paging"]["total"], 30)
    off_page = [name for name in doors if name not in on_page]
    # Messages of one subscription keep their order: had the change off the
    # page or the notification of the unchanged list sent anything, it would
    # come before the page that shows the change on it.
    await command("set", off_page[0], 100)
    await command("touch", "/vehicle/doors")
    await command("set", on_page[0], 101)
    changed = await s.wait_for("the page after a change on it", data_of(paged))
    expect("first message after changes off the page",
           [(e["name"], e["n"]) for e in changed["data"] if e["name"] == on_page[0]], [(on_page[0], 101)])
    expect("paging unchanged", changed["paging"], first["paging"])
    await s.send({"event": paged, "type": "unsubscribe"})
    await s.wait_for("unsubscribe answer", lambda m: m.get("event") == paged and m.get("type") == "unsubscribe")


async def bad_requests(s, seats):
    cases = [
        ({"event": "/vehicle/windows", "type": "subscribe"}, 404, "Subscription uri invalid"),
        ({"event": "/vehicle/seats/none", "type": "subscribe"}, 404, "Subscription uri invalid"),
        ({"event": f"/vehicle/seats/{seats['seat-b']}", "type": "subscribe", "autosubscribe": "yes"}, 400, "Syntax error"),
        ({"event": "/vehicle/doors", "type": "subscribe", "autosubscribe": 1}, 400, "Syntax error"),
        ({"event": "/vehicle/gone", "type": "unsubscribe"}, 404, "Not Found"),
    ]
    for message, code, text in cases:
        await s.send(message)
        answer = await s.wait_for(f"answer to {message}", any_of(message["event"]))
        expect(f"answer to {message}", (answer.get("type"), answer.get("code"), answer.get("data")), ("error", code, text))
        await s.silent(f"after the refusal of {message}", any_of(message["event"]), 0.3)
    # An unsubscribe with an option that is no boolean is refused; the
    # subscription stays (until its websocket closes, which the test
    # program checks).
    a = f"/vehicle/doors/{list(listing('/vehicle/doors').values())[-1]}?$fields=n"
    expect("subscribe a door", (await s.subscribe(a))["status"], "ok")
    await s.send({"event": a, "type": "unsubscribe", "autosubscribe": "x"})
    refused = await s.wait_for("refused unsubscribe", error_of(a))
    expect("refused unsubscribe", (refused["code"], refused["data"]), (400, "Syntax error"))
    expect("status after a refused unsubscribe", await command("status", a.split("?")[0]), ["Subscribed"])
    # A refused subscription leaves nothing that counts as a subscriber.
    expect("status after refusal", await command("status", f"/vehicle/seats/{seats['seat-b']}"), ["None"])
    expect("status after refusal", await command("status", "/vehicle/doors"), ["None"])


async def autosubscription(s, doors):
    parent = "/vehicle/doors"
    start = len(s.seen)
    expect("subscribe", (await s.subscribe(parent, autosubscribe=True))["status"], "ok")
    await s.wait_for("parent data", data_of(parent))
    # The children's data may come before the parent's, and so may a late
    # message of the door subscription of bad_requests, which still holds:
    # children are told apart by their subscribed URI alone.
    child_data = is_child_data(parent)
    children = {m["event"] for m in s.seen[start:] if child_data(m)}
    while len(children) < 25:
        message = await s.wait_for(f"child data after {len(children)}", child_data)
        children.add(message["event"])
    visible = {f"{parent}/{i}" for i in listing(parent).values()}
    expect("children subscribed", children, visible)
    name = next(iter(listing(parent)))
    door = f"{parent}/{doors[name]}"
    expect("child status", await command("status", door), ["Autosubscribed"])
    await command("set", name, 33)
    expect("child change", (await s.wait_for("child data after a change", data_of(door)))["data"]["n"], 33)
    await command("add", "door-31", 31)
    added = await s.wait_for("the added child's data", lambda m: child_data(m) and m["event"] not in children and
                             m["data"].get("name") == "door-31")
    expect("added child", added["data"]["n"], 31)
    # Leaving with "autosubscribe" ends the children too, without messages.
    await s.send({"event": parent, "type": "unsubscribe", "autosubscribe": True})
    await s.wait_for("unsubscribe answer", lambda m: m.get("event") == parent and m.get("type") == "unsubscribe")
    expect("child status after", await command("status", door), ["None"])
    await command("set", name, 34)
    await s.silent("a child after the parent left", any_of(door))
    # An element has no children to subscribe: a warning, and its own
    # subscription as usual.
    expect("element subscribe", (await s.subscribe(door, autosubscribe=True))["status"], "ok")
    expect("element data", (await s.wait_for("element data", data_of(door)))["data"]["n"], 34)
    expect("element warning", await command("warned", "auto-subscription is not supported for elements"), ["1"])
    await s.send({"event": door, "type": "unsubscribe"})
    await s.wait_for("element unsubscribe answer", lambda m: m.get("event") == door and m.get("type") == "unsubscribe")


async def shared_queries(s, seats):
    """One change seen through two queries by several websockets: each query
    sends every subscriber the same text, the one a new subscriber of it
    gets as its initial data, and the queries' texts differ."""
    same = "/vehicle/seats?$fields=name,n"  # s has it from list_subscriptions
    other = "/vehicle/seats?$fields=n&name=seat-b"
    async with websockets.connect(f"ws://127.0.0.1:{PORT}/") as w0, \
            websockets.connect(f"ws://127.0.0.1:{PORT}/") as w1, \
            websockets.connect(f"ws://127.0.0.1:{PORT}/") as w2, \
            websockets.connect(f"ws://127.0.0.1:{PORT}/") as w3:
        p0, p1, p2, late = Subscriber(w0), Subscriber(w1), Subscriber(w2), Subscriber(w3)
        for peer, uri in ((p0, same), (p1, same), (p1, other), (p2, other)):
            expect(f"subscribe {uri}", (await peer.subscribe(uri))["status"], "ok")
            await peer.wait_for(f"initial data of {uri}", data_of(uri))
        await command("set", "seat-b", 8)
        changed = lambda m: any(e.get("n") == 8 for e in m["data"])
        texts = {same: [await peer.data_text(same, "shared change", changed) for peer in (s, p0, p1)],
                 other: [await peer.data_text(other, "shared change", changed) for peer in (p1, p2)]}
        shown = {uri: json.loads(got[0])["data"] for uri, got in texts.items()}
        expect("one query's view", sorted((e["name"], e["n"]) for e in shown[same]),
               [("seat-a", 2), ("seat-b", 8), ("seat-c", 3)])
        expect("the other query's view", [(e["name"], e["n"]) for e in shown[other]], [("seat-b", 8)])
        for uri, got in texts.items():
            expect(f"every subscriber of {uri} reads one text", len(set(got)), 1)
        expect("two queries, two texts", texts[same][0] != texts[other][0], True)
        # What a subscriber made now gets by its own GET is the shared text.
        for uri in (same, other):
            expect(f"late subscribe {uri}", (await late.subscribe(uri))["status"], "ok")
            expect(f"initial data of {uri} after the change", await late.data_text(uri, "late initial data"),
                   texts[uri][0])
        # Each kept the hash of what it was sent: an unchanged list sends
        # nothing more, and one change sent one message.
        await command("touch", "/vehicle/seats")
        quiet = ((s, (same,)), (p0, (same,)), (p1, (same, other)), (p2, (other,)), (late, (same, other)))
        await asyncio.gather(*(peer.silent(f"{uris} after a shared change",
                                           lambda m, uris=uris: any(data_of(uri)(m) for uri in uris))
                               for peer, uris in quiet))


async def removals(s, seats):
    a = f"/vehicle/seats/{seats['seat-a']}"
    c = f"/vehicle/seats/{listing('/vehicle/seats')['seat-c']}"
    expect("subscribe c", (await s.subscribe(c))["status"], "ok")
    await s.wait_for("c data", data_of(c))
    expect("subscribe resource", (await s.subscribe("/vehicle/seats?$fields=name"))["status"], "ok")
    await s.wait_for("resource data", data_of("/vehicle/seats?$fields=name"))
    expect("subscribe service", (await s.subscribe("/vehicle"))["status"], "ok")
    await s.wait_for("service data", data_of("/vehicle"))
    # Messages of different subscriptions come in no fixed order.
    await command("remove-element", "seat-c")
    got = await s.wait_for_each("element removal", {"gone": error_of(c), "list": data_of("/vehicle/seats")})
    expect("element gone", (got["gone"]["code"], got["gone"]["data"]), (410, "Element gone"))
    expect("shorter list", len(got["list"]["data"]), 2)
    # The resource goes with its elements: every subscriber below hears it.
    await command("remove-resource", "seats")
    got = await s.wait_for_each("resource removal", {a: error_of(a), "/vehicle/seats": error_of("/vehicle/seats"),
                                                     "service": data_of("/vehicle")})
    for uri in (a, "/vehicle/seats"):
        expect(f"gone for {uri}", (got[uri]["code"], got[uri]["data"]), (410, "Element gone"))
    expect("the service after the removal", len(got["service"]["data"]), 1)
    expect("element status after", await command("status", a), ["None"])


async def main():
    seats = listing("/vehicle/seats")
    doors = listing("/vehicle/doors")
    checks = [("element_changes", element_changes, seats), ("list_subscriptions", list_subscriptions, seats),
              ("paged_list", paged_list, doors), ("bad_requests", bad_requests, seats), ("autosubscription", autosubscription, doors),
              ("shared_queries", shared_queries, seats), ("removals", removals, seats)]
    only = sys.argv[2:]
    async with websockets.connect(f"ws://127.0.0.1:{PORT}/") as ws:
        s = Subscriber(ws)
        for name, check, arg in checks:
            if only and name not in only:
                continue
            await check(s, arg)
            print(f"PASS {name}", flush=True)
    print("ALL PASSED", flush=True)


try:
    asyncio.run(main())
except Exception as failure:  # report and fail, whatever went wrong
    print(f"FAIL {type(failure).__name__}: {failure}", flush=True)
    sys.exit(1)
