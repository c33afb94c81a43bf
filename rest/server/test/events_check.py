#!/usr/bin/env python3
"""End-to-end checks of the server's event websockets through
restsrv_example, with python3 `websockets` (Debian python3-websockets) as
the client.

    events_check.py <restsrv_example binary> [check ...]

Without names every check runs; with names, only those. Each example runs
on a configuration of its own with a port from the dynamic range. Prints
one line per check and "N passed, N failed"; exits 1 on any failure.
"""

import asyncio
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

from e2e_check import timed_hello

try:
    import websockets
except ImportError:
    print("python3 websockets is missing (Debian python3-websockets)")
    sys.exit(1)

CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


class Example:
    """One restsrv_example on a configuration of its own; its output goes to a file."""

    def __init__(self, binary, folder, name, extra=None, binding_extra=None):
        entry = {"id": name, "event_loop_interval": 50,
                 "bindings": [dict({"host": "127.0.0.1", "use_dynamic_port": True,
                                    "dynamic_port_min": 40000, "dynamic_port_max": 60000}, **(binding_extra or {}))]}
        entry.update(extra or {})
        path = os.path.join(folder, name + ".json")
        with open(path, "w") as out:
            json.dump([entry], out)
        self.log = os.path.join(folder, name + ".log")
        self.process = subprocess.Popen([binary, path, name], stdout=open(self.log, "w"),
                                        stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 20
        self.port = None
        while self.port is None:
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise RuntimeError(f"{name} did not start: {open(self.log).read()}")
            match = re.search(r"serving .* port (\d+)", open(self.log).read())
            if match:
                self.port = int(match.group(1))
            else:
                time.sleep(0.05)
        self.url = f"ws://127.0.0.1:{self.port}/"

    def put(self, name, description):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/items/{name}", method="PUT",
                                         data=json.dumps({"description": description}).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            return reply.read()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        if self.process.returncode != 0:
            raise RuntimeError(f"the example ended with {self.process.returncode}: {open(self.log).read()}")


async def answer(ws, message, timeout=5):
    await ws.send(message if isinstance(message, str) else json.dumps(message))
    return json.loads(await asyncio.wait_for(ws.recv(), timeout))


def subscribe(uri, **fields):
    return dict({"event": uri, "type": "subscribe"}, **fields)


def expect(what, got, wanted):
    if got != wanted:
        raise AssertionError(f"{what}: got {got!r}, wanted {wanted!r}")


@check
def protocol(binary, folder):
    example = Example(binary, folder, "protocol")
    try:
        async def run():
            async with websockets.connect(example.url, compression="deflate") as ws:
                # The client offers "permessage-deflate; client_max_window_bits".
                expect("extension answer", ws.response_headers.get("Sec-WebSocket-Extensions"), "permessage-deflate")
                expect("subscribe", await answer(ws, subscribe("/items/lamp")),
                       {"event": "/items/lamp", "status": "ok", "type": "subscribe"})
                await asyncio.get_running_loop().run_in_executor(None, example.put, "lamp", "green lamp")
                expect("notification", json.loads(await asyncio.wait_for(ws.recv(), 5)),
                       {"data": {"description": "green lamp", "name": "lamp"}, "event": "/items/lamp", "type": "data"})
                expect("unsubscribe", await answer(ws, {"event": "/items/lamp", "type": "unsubscribe"}),
                       {"event": "/items/lamp", "status": "ok", "type": "unsubscribe"})
                expect("unknown unsubscribe", await answer(ws, {"event": "/nothing", "type": "unsubscribe"}),
                       {"code": 500, "data": "Internal Server Error", "event": "/nothing", "type": "error"})
                expect("unknown type", await answer(ws, {"event": "/x", "type": "bogus"}),
                       {"code": 400, "data": "Bad Request", "event": "/x", "type": "error"})
                # Text that is no JSON gets nothing: the next answer is the next message's.
                await ws.send("no json {")
                bad = {"code": 400, "data": "Bad Request", "event": "", "type": "error"}
                for text in ("null", "[1, 2]", "5", '"text"'):
                    expect(f"message {text}", await answer(ws, text), bad)
                expect("still served", await answer(ws, subscribe("/hello")),
                       {"event": "/hello", "status": "ok", "type": "subscribe"})
            # A message over the websocket's limit (2 MiB by default) closes with 1009.
            async with websockets.connect(example.url, max_size=None) as ws:
                await ws.send(json.dumps(subscribe("/x", pad="p" * (3 << 20))))
                try:
                    await asyncio.wait_for(ws.recv(), 10)
                    raise AssertionError("an oversized message was answered")
                except websockets.ConnectionClosed as closed:
                    expect("close code", closed.rcvd.code if closed.rcvd else None, 1009)
            async with websockets.connect(example.url) as ws:
                expect("after the oversized one", (await answer(ws, subscribe("/hello")))["status"], "ok")
        asyncio.run(run())
    finally:
        example.stop()


@check
def periodic(binary, folder):
    example = Example(binary, folder, "periodic")
    try:
        async def run():
            async with websockets.connect(example.url) as ws:
                expect("subscribe", await answer(ws, subscribe("/hello", interval=1000)),
                       {"event": "/hello", "status": "ok", "type": "subscribe"})
                stamps = []
                for _ in range(4):
                    expect("data", json.loads(await asyncio.wait_for(ws.recv(), 3)),
                           {"data": {"message": "hello"}, "event": "/hello", "type": "data"})
                    stamps.append(time.monotonic())
                # Each period late by at most what a loaded two-core machine
                # delays a timer (a late one may be followed by a short one),
                # none missed or doubled, and the pace kept over the three.
                gaps = [b - a for a, b in zip(stamps, stamps[1:])]
                if any(not 0.5 <= gap <= 1.6 for gap in gaps) or abs(sum(gaps) / len(gaps) - 1.0) > 0.2:
                    raise AssertionError(f"periodic gaps {gaps}")
        asyncio.run(run())
    finally:
        example.stop()


@check
def burst(binary, folder):
    example = Example(binary, folder, "burst")
    try:
        async def run():
            async with websockets.connect(example.url) as ws:
                start = time.monotonic()
                for n in range(100):
                    await ws.send(json.dumps(subscribe(f"/items/n{n}")))
                for n in range(100):
                    expect("reply", json.loads(await asyncio.wait_for(ws.recv(), 5)),
                           {"event": f"/items/n{n}", "status": "ok", "type": "subscribe"})
                # Answered within the passes that read them, not one an event
                # loop's pass.
                took = time.monotonic() - start
                if took > 1.5:
                    raise AssertionError(f"100 subscribes answered in {took:.2f} s")
        asyncio.run(run())
    finally:
        example.stop()


@check
def stalled_reader(binary, folder):
    """A subscriber that stops reading holds no thread: its notifications
    wait in its connection's bounded outbox until it is dropped (by the byte
    bound or the 2 s stall bound), the server's memory stays bounded, and
    the other subscribers go on."""
    # Pings (after 1 s of silence) keep the reading subscriber's connection
    # within its 2 s time-out.
    example = Example(binary, folder, "stalled", {"connection_timeout": 2, "ping_pong_timeout": 1})
    try:
        async def run():
            staller = socket.create_connection(("127.0.0.1", example.port), timeout=10)
            staller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            upgrade(staller, example.port)
            # 1 MiB every 100 ms, never read.
            staller.sendall(masked(1, json.dumps(subscribe("/blob/1024", interval=100)).encode()))
            async with websockets.connect(example.url) as ws:
                expect("subscribe", (await answer(ws, subscribe("/hello", interval=200)))["status"], "ok")
                last = time.monotonic()
                worst = 0.0
                end = last + 8
                while time.monotonic() < end:
                    await asyncio.wait_for(ws.recv(), 10)
                    now = time.monotonic()
                    worst = max(worst, now - last)
                    last = now
                if worst > 3.0:
                    raise AssertionError(f"the other subscriber waited {worst:.2f} s")
            rss = int(re.search(r"VmRSS:\s+(\d+)", open(f"/proc/{example.process.pid}/status").read()).group(1))
            if rss > 256 * 1024:
                raise AssertionError(f"the server holds {rss} KiB")
            # Dropped: the server's end of it is no longer established (its FIN
            # waits behind the unread bytes, so the client cannot see it yet).
            def server_end_state():
                wanted = (f":{example.port:04X}", f":{staller.getsockname()[1]:04X}")
                for line in open("/proc/net/tcp").read().splitlines()[1:]:
                    fields = line.split()
                    if fields[1].endswith(wanted[0]) and fields[2].endswith(wanted[1]):
                        return fields[3]
                return None
            deadline = time.monotonic() + 10
            while server_end_state() == "01":
                if time.monotonic() > deadline:
                    raise AssertionError("the stalled subscriber was not dropped")
                await asyncio.sleep(0.1)
            staller.close()
        asyncio.run(run())
    finally:
        example.stop()


def masked(opcode, payload):
    """One final client frame (masked with a zero key)."""
    if len(payload) < 126:
        size = bytes([0x80 | len(payload)])
    else:
        size = bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
    return bytes([0x80 | opcode]) + size + b"\0\0\0\0" + payload


def upgrade(sock, port, behind=b""):
    """Upgrades a connected socket, `behind` sent in the same write; returns what followed the 101 head."""
    sock.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n".encode() + behind)
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise AssertionError(f"closed before the upgrade answer: {head!r}")
        head += chunk
    head, rest = head.split(b"\r\n\r\n", 1)
    expect("upgrade", head.split(b" ")[1], b"101")
    return rest


def read_frame(sock, buffer=b""):
    """(first byte, payload, rest) of one unmasked, unfragmented server frame."""
    def need(n):
        nonlocal buffer
        while len(buffer) < n:
            chunk = sock.recv(65536)
            if not chunk:
                raise AssertionError(f"closed within a frame: {buffer!r}")
            buffer += chunk
    need(2)
    size, at = buffer[1] & 0x7F, 2
    if size == 126:
        need(4)
        size, at = int.from_bytes(buffer[2:4], "big"), 4
    need(at + size)
    return buffer[:1], buffer[at:at + size], buffer[at + size:]


@check
def frames_sent_with_the_upgrade(binary, folder):
    """Subscribes sent in the same write as the upgrade request are answered
    at once, and each later message gets its own answer, not the one before."""
    example = Example(binary, folder, "with_upgrade")
    sock = socket.create_connection(("127.0.0.1", example.port), timeout=5)
    try:
        rest = upgrade(sock, example.port, masked(1, json.dumps(subscribe("/hello")).encode()) +
                       masked(1, json.dumps(subscribe("/items")).encode()))
        for uri in ("/hello", "/items"):
            kind, payload, rest = read_frame(sock, rest)
            expect(f"answer for {uri}", (kind, json.loads(payload)),
                   (b"\x81", {"event": uri, "status": "ok", "type": "subscribe"}))
        sock.sendall(masked(1, json.dumps({"event": "/hello", "type": "unsubscribe"}).encode()))
        kind, payload, rest = read_frame(sock, rest)
        expect("answer for the unsubscribe", json.loads(payload),
               {"event": "/hello", "status": "ok", "type": "unsubscribe"})
    finally:
        sock.close()
        example.stop()


INVALID_UTF8 = [b"\xff\xfe\xfd", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"{\"a\":\"\xe2\x82\"}", b"\x80"]


@check
def text_that_is_no_utf8_closes_with_1007(binary, folder):
    """Each text frame that is no valid UTF-8 (bad bytes, an overlong form, a
    surrogate, past U+10FFFF, cut short, a lone continuation) fails the
    websocket with close 1007; valid multi-byte text does not."""
    example = Example(binary, folder, "utf8")
    try:
        for payload in INVALID_UTF8:
            sock = socket.create_connection(("127.0.0.1", example.port), timeout=5)
            try:
                rest = upgrade(sock, example.port)
                sock.sendall(masked(1, payload))
                kind, body, _ = read_frame(sock, rest)
                expect(f"close for {payload!r}", (kind, body[:2]), (b"\x88", (1007).to_bytes(2, "big")))
            finally:
                sock.close()
        sock = socket.create_connection(("127.0.0.1", example.port), timeout=5)
        try:
            rest = upgrade(sock, example.port)
            sock.sendall(masked(1, json.dumps(subscribe("/hello", note="\u00e9\u20ac\U0001d11e"),
                                              ensure_ascii=False).encode()))
            kind, body, _ = read_frame(sock, rest)
            expect("valid UTF-8", (kind, json.loads(body)["status"]), (b"\x81", "ok"))
        finally:
            sock.close()
    finally:
        example.stop()


def ping_from_a_staller(example, wrap=lambda sock: sock, scheme="http", extra=()):
    """A subscriber of 1 MiB notifications stops reading and sends one ping:
    curl /hello is answered far below the 8 s a stalled send may wait."""
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.settimeout(10)
    raw.connect(("127.0.0.1", example.port))
    staller = wrap(raw)
    try:
        upgrade(staller, example.port)
        staller.sendall(masked(1, json.dumps(subscribe("/blob/1024", interval=100)).encode()))
        time.sleep(1)
        staller.sendall(masked(9, b"are you there"))
        worst = max(timed_hello(example.port, scheme, extra) for _ in range(5))
        if worst >= 2.0:
            raise AssertionError(f"curl /hello took {worst:.2f} s behind a ping of a stalled subscriber")
    finally:
        staller.close()


@check
def ping_from_a_stalled_subscriber(binary, folder):
    example = Example(binary, folder, "pinging", {"connection_timeout": 8})
    try:
        ping_from_a_staller(example)
    finally:
        example.stop()


@check
def tls_record_from_a_stalled_subscriber(binary, folder):
    cert, key = os.path.join(folder, "events.pem"), os.path.join(folder, "events.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    example = Example(binary, folder, "pinging_tls", {"connection_timeout": 8}, {
        "crypto_policy": "mandatory", "certificate": {"certificate_filename": cert, "private_key_filename": key}})
    context = ssl.create_default_context(cafile=cert)
    try:
        ping_from_a_staller(example, lambda sock: context.wrap_socket(sock, server_hostname="127.0.0.1"),
                            "https", ["--cacert", cert])
    finally:
        example.stop()


MALFORMED_SUBSCRIBES = [
    (key, value) for key in ("interval", "updatelimit")
    for value in (9223372036854775807, 2 ** 63, -1, 1e300, 1.5, "abc", 4294967296)
]


@check
def malformed_subscribes_get_400(binary, folder):
    """Periods that are no whole number of milliseconds or out of range, and
    an event URI that does not parse: each gets 400 and the channel goes on."""
    example = Example(binary, folder, "malformed")
    try:
        async def run():
            async with websockets.connect(example.url) as ws:
                for key, value in MALFORMED_SUBSCRIBES:
                    expect(f"{key} {value!r}", await answer(ws, subscribe("/hello", **{key: value})),
                           {"code": 400, "data": "Bad Request", "event": "/hello", "type": "error"})
                for uri in ("http://h:x/", "http://[::1/"):
                    expect(f"event {uri}", await answer(ws, subscribe(uri)),
                           {"code": 400, "data": "Bad Request", "event": uri, "type": "error"})
                expect("the largest period", await answer(ws, subscribe("/hello", interval=4294967295)),
                       {"event": "/hello", "status": "ok", "type": "subscribe"})
        asyncio.run(run())
        if example.process.poll() is not None:
            raise AssertionError(f"the example ended with {example.process.returncode}")
    finally:
        example.stop()


LIMIT_REPLY = {"code": 503, "data": "Subscription limit reached", "event": "/items/c", "type": "error"}


@check
def subscription_quota(binary, folder):
    example = Example(binary, folder, "quota", {"max_client_subscriptions": 2})
    try:
        async def run():
            async with websockets.connect(example.url) as ws:
                for uri in ("/items/a", "/items/b"):
                    expect("within quota", (await answer(ws, subscribe(uri)))["status"], "ok")
                expect("third", await answer(ws, subscribe("/items/c")), LIMIT_REPLY)
                # Another socket of the same client, opened and closed, resets nothing.
                async with websockets.connect(example.url) as other:
                    expect("from another port", await answer(other, subscribe("/items/c")), LIMIT_REPLY)
                await asyncio.sleep(0.3)
                expect("after the other closed", await answer(ws, subscribe("/items/c")), LIMIT_REPLY)
            # Reconnecting gives the quota back only with the subscriptions gone.
            async with websockets.connect(example.url) as ws:
                deadline = time.monotonic() + 5
                while True:
                    reply = await answer(ws, subscribe("/items/c"))
                    if reply.get("status") == "ok" or time.monotonic() > deadline:
                        break
                    await asyncio.sleep(0.1)
                expect("after reconnecting", reply.get("status"), "ok")
        asyncio.run(run())
    finally:
        example.stop()


CHILD = r"""
import asyncio, json, sys, websockets
async def run(url):
    sockets = [await websockets.connect(url) for _ in range(2)]
    for ws in sockets:
        await ws.send(json.dumps({"event": "/hello", "type": "subscribe"}))
        print(json.loads(await asyncio.wait_for(ws.recv(), 5))["status"], flush=True)
    sys.stdin.readline()
    for ws in sockets:
        await ws.close()
asyncio.run(run(sys.argv[1]))
"""


@check
def websocket_quota(binary, folder):
    example = Example(binary, folder, "sockets", {"ws_connection_limit": 2, "ws_connection_limit_error_code": 4001,
                                                  "ws_connection_limit_error_message": "too many"})
    child = None
    try:
        async def run():
            first = await websockets.connect(example.url)
            second = await websockets.connect(example.url)
            for ws in (first, second):
                expect("own share", (await answer(ws, subscribe("/hello")))["status"], "ok")
            # Another process has a share of its own.
            nonlocal child
            child = subprocess.Popen([sys.executable, "-c", CHILD, example.url], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
            for _ in range(2):
                expect("other process", child.stdout.readline().strip(), "ok")
            # A flood from many source ports of this process: each one over
            # the limit is told and closed; the two within it keep working.
            async def over_the_limit():
                ws = await websockets.connect(example.url)
                expect("over the limit", json.loads(await asyncio.wait_for(ws.recv(), 10)),
                       {"code": 4001, "message": "too many", "type": "error"})
                try:
                    await asyncio.wait_for(ws.recv(), 10)
                    raise AssertionError("a websocket over the limit stayed open")
                except websockets.ConnectionClosed:
                    pass
            await asyncio.gather(*(over_the_limit() for _ in range(20)))
            # The two within the limit are still served.
            expect("still served", (await answer(first, subscribe("/items")))["status"], "ok")
            for ws in (first, second):
                await ws.close()
        asyncio.run(run())
    finally:
        if child is not None:
            child.stdin.close()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        example.stop()


SAME_PORT_CHILD = r"""
import json, socket, sys
sys.path.insert(0, sys.argv[3])
from events_check import masked, upgrade, read_frame
sock = socket.socket()
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
sock.settimeout(10)
sock.bind(("127.0.0.1", int(sys.argv[1])))
sock.connect(("127.0.0.1", int(sys.argv[2])))
rest = upgrade(sock, int(sys.argv[2]), masked(1, json.dumps({"event": "/hello", "type": "subscribe"}).encode()))
sys.stdout.write(json.loads(read_frame(sock, rest)[1]).get("status", "refused") + "\n")
sys.stdout.flush()
sys.stdin.readline()
"""


@check
def websocket_quota_per_binding_connection(binary, folder):
    """Two bindings of one instance, and two processes whose websockets come
    from the same address and port, one to each binding: each process has
    its own share (a quota of one), not the other's."""
    binding = {"host": "127.0.0.1", "use_dynamic_port": True, "dynamic_port_min": 40000, "dynamic_port_max": 60000}
    example = Example(binary, folder, "two_bindings", {"ws_connection_limit": 1, "bindings": [binding, binding],
                                                       "ws_connection_limit_error_code": 4001,
                                                       "ws_connection_limit_error_message": "too many"})
    child = None
    sock = socket.socket()
    try:
        deadline = time.monotonic() + 10
        while len(ports := [int(p) for p in re.findall(r"serving .* port (\d+)", open(example.log).read())]) < 2:
            assert time.monotonic() < deadline, open(example.log).read()
            time.sleep(0.05)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        sock.settimeout(10)
        sock.bind(("127.0.0.1", 0))
        sock.connect(("127.0.0.1", ports[0]))
        rest = upgrade(sock, ports[0], masked(1, json.dumps(subscribe("/hello")).encode()))
        expect("first process", json.loads(read_frame(sock, rest)[1]).get("status"), "ok")
        child = subprocess.Popen([sys.executable, "-c", SAME_PORT_CHILD, str(sock.getsockname()[1]), str(ports[1]),
                                  os.path.dirname(os.path.abspath(__file__))],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        expect("second process, same address and port, other binding", child.stdout.readline().strip(), "ok")
    finally:
        if child is not None:
            child.stdin.close()
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        sock.close()
        example.stop()


def main():
    binary = sys.argv[1]
    wanted = sys.argv[2:]
    passed = failed = 0
    with tempfile.TemporaryDirectory() as folder:
        for function in CHECKS:
            if wanted and function.__name__ not in wanted:
                continue
            try:
                function(binary, folder)
                print(f"ok   {function.__name__}")
                passed += 1
            except Exception as error:  # noqa: BLE001 - every failure is reported
                print(f"FAIL {function.__name__}: {error!r}")
                failed += 1
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
