#!/usr/bin/python3
"""A framework server as a peer on raw sockets sees it: HTTP/1.1 framing
(RFC 9112), connections that send nothing, connections of two addresses
that hold every place (a body that never comes, a next head trickled, kept
alive and silent) against a newcomer from a third, websocket text that is
not UTF-8 (RFC 6455 8.1), the stop under a PING flood, and a flood of empty
frames.

Usage: server_peer.py service|db|registry|media PROGRAM [LIBRARY]
  service   the example service (PROGRAM port, on 127.0.0.1)
  db        the database example (PROGRAM port, on [::1])
  registry  sfw-host with the registry LIBRARY (port 80 on [::1]); run in a
            network namespace of its own with the link sr0 at fd00:58::1
The IPv6 servers are attacked from ::1 and fd00:58::1 with a newcomer from
fd00:58::2 (both on lo of the namespace), the IPv4 one from 127.0.0.1/2/3.
  media     the media example: only the body bound (413, then closed)
Exit status 0 when every check held; each failure is printed.
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

kind, program = sys.argv[1], sys.argv[2]
library = sys.argv[3] if len(sys.argv) > 3 else None
failures = []


def check(what, condition, detail=""):
    print("ok  " if condition else "FAIL", what, "" if condition else detail, flush=True)
    if not condition:
        failures.append(what)


def free_port(family, host):
    with socket.socket(family) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


if kind == "service":
    family, host = socket.AF_INET, "127.0.0.1"
    SOURCES = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
else:
    family, host = socket.AF_INET6, "::1"
    SOURCES = ("::1", "fd00:58::1", "fd00:58::2")

if kind == "registry":
    port = 80
    command = [program, "--registry", library, "--external-ip", "fd00:58::1"]
else:
    port = free_port(family, host)
    command = [program, str(port)]
# A small allocator quarantine in sanitizer builds, so that the resident
# memory shows what the program holds (no effect elsewhere).
environment = dict(os.environ)
environment["ASAN_OPTIONS"] = ":".join(filter(None, [environment.get("ASAN_OPTIONS", ""), "quarantine_size_mb=8"]))
child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=environment)
# Seconds each attack goes on (PEER_SOAK=20 for a run by hand; a few in CI).
SOAK = float(os.environ.get("PEER_SOAK", "3"))


def resident_kib():
    with open("/proc/%d/status" % child.pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def connect(timeout=10.0, source=None):
    s = socket.socket(family)
    s.settimeout(timeout)
    if source is not None:
        s.bind((source, 0))
    s.connect((host, port))
    return s


deadline = time.monotonic() + 30
while True:
    try:
        connect(1).close()
        break
    except OSError:
        if time.monotonic() > deadline or child.poll() is not None:
            child.kill()
            sys.exit("%s did not listen on port %d" % (program, port))
        time.sleep(0.1)


def answer(data, quiet=1.5, limit=10.0):
    """Sends data on a new connection; what came back and whether the server
    closed, reading until it closes or stays quiet for `quiet` seconds."""
    s = connect()
    s.sendall(data)
    got, closed, end = b"", False, time.monotonic() + limit
    s.settimeout(quiet)
    while time.monotonic() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        got += chunk
    s.close()
    return got, closed


def statuses(data):
    return [line for line in data.split(b"\r\n") if line.startswith(b"HTTP/")]


KEY = b"dGhlIHNhbXBsZSBub25jZQ=="


def upgrade(extra=b"", hostline=b"Host: peer\r\n"):
    return (b"GET / HTTP/1.1\r\n" + hostline + b"Upgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Key: " + KEY + b"\r\nSec-WebSocket-Version: 13\r\n" + extra + b"\r\n")


# A request each server serves: the example service only upgrades.
if kind == "service":
    GOOD, GOOD_STATUS = upgrade(), b"101"
elif kind == "db":
    GOOD, GOOD_STATUS = b"GET /example/things HTTP/1.1\r\nHost: peer\r\n\r\n", b"200"
else:
    GOOD, GOOD_STATUS = b"GET / HTTP/1.1\r\nHost: peer\r\n\r\n", None


def post(body, extra=b""):
    return (b"POST /example/things HTTP/1.1\r\nHost: peer\r\nContent-Length: %d\r\n" % len(body) + extra + b"\r\n"
            + body)


def framing():
    # name, bytes, status of the one answer (None: any; "" none or any), the server closes
    table = [
        ("Content-Length with Transfer-Encoding",
         b"POST / HTTP/1.1\r\nHost: peer\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + GOOD,
         b"400", True),
        ("two Content-Length values",
         b"POST / HTTP/1.1\r\nHost: peer\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\nabcd" + GOOD, b"400", True),
        # Poco's own parser gives up on it before any check: closed unanswered.
        ("a Content-Length list", b"POST / HTTP/1.1\r\nHost: peer\r\nContent-Length: 4, 4\r\n\r\nabcd" + GOOD,
         b"", True),
        ("chunked, identity",
         b"POST / HTTP/1.1\r\nHost: peer\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n" + GOOD, b"400",
         True),
        ("a bad chunk size", b"POST / HTTP/1.1\r\nHost: peer\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + GOOD,
         None, True),
        ("a body that is a request", post(GOOD), None, None),
        ("a body that is an upgrade", post(upgrade()), None, None),
        ("a GET whose unread body is a request",
         b"GET / HTTP/1.1\r\nHost: peer\r\nContent-Length: %d\r\n\r\n" % len(GOOD) + GOOD, None, None),
        ("no Host", b"GET / HTTP/1.1\r\n\r\n" + GOOD, b"400", True),
        ("an upgrade without Host", upgrade(hostline=b""), b"400", True),
        ("two Host lines", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", b"400", True),
        ("a space before the colon", b"GET / HTTP/1.1\r\nHost: peer\r\nX-Test : 1\r\n\r\n" + GOOD, b"400", True),
        ("a space before the colon of an upgrade", upgrade(b"X-Test : 1\r\n"), b"400", True),
        ("an upgrade with a body", upgrade(b"Content-Length: 2\r\n") + b"\x81\x00", b"400", True),
        ("a failed handshake (no key)",
         b"GET / HTTP/1.1\r\nHost: peer\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n",
         b"400", True),
    ]
    for name, data, status, closes in table:
        got, closed = answer(data)
        lines = statuses(got)
        check("%s: one answer" % name, len(lines) == 1 or (status == b"" and not lines), repr(got[:300]))
        check("%s: no 101" % name, b" 101 " not in got, repr(got[:300]))
        if status and lines:
            check("%s: %s" % (name, status.decode()), lines[0].split(b" ")[1] == status, repr(lines[0]))
        if closes:
            check("%s: closed" % name, closed)
    got, closed = answer(b"GET / FOO/9\r\nHost: peer\r\n\r\n")
    lines = statuses(got)
    check("an unknown version: 505", bool(lines) and lines[0].startswith(b"HTTP/1.1 505 "), repr(got[:200]))
    check("an unknown version: not echoed", b"FOO/9" not in got, repr(got[:200]))
    check("an unknown version: closed", closed)
    got, _ = answer(b"GET / HTTP/1.1\r\n\r\n")
    check("a 400 says Bad Request", got.startswith(b"HTTP/1.1 400 Bad Request\r\n"), repr(got[:100]))
    if GOOD_STATUS is not None:
        got, _ = answer(GOOD)
        check("the plain request is served", got.startswith(b"HTTP/1.1 " + GOOD_STATUS), repr(got[:200]))


def ws_open():
    s = connect()
    s.sendall(upgrade())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            raise OSError("closed during the handshake: %r" % head)
        head += chunk
    if not head.startswith(b"HTTP/1.1 101"):
        raise OSError("no upgrade: %r" % head[:200])
    return s, head.split(b"\r\n\r\n", 1)[1]


def masked(opcode, payload):
    mask = os.urandom(4)
    body = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + mask + body


def invalid_text():
    s, rest = ws_open()
    s.sendall(masked(0x1, b"\xff\xfe\xfd"))
    got, end = rest, time.monotonic() + 10
    s.settimeout(10)
    while time.monotonic() < end:
        try:
            chunk = s.recv(4096)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        got += chunk
    s.close()
    check("text ff fe fd: close 1007", got.endswith(b"\x88\x02\x03\xef"), repr(got[:100]))


def served_within(bound, source=None):
    """Seconds until a new client's request is answered."""
    start = time.monotonic()
    try:
        s = connect(source=source)
    except OSError as e:
        return time.monotonic() - start, False, repr(e).encode()
    s.sendall(GOOD)
    s.settimeout(bound)
    got = b""
    try:
        while b"\r\n\r\n" not in got and time.monotonic() - start < bound:
            chunk = s.recv(4096)
            if not chunk:
                break
            got += chunk
    except OSError:
        pass
    took = time.monotonic() - start
    s.close()
    return took, bool(statuses(got)), got


def silent(count):
    held = []
    try:
        for _ in range(count):
            try:
                held.append(connect())
            except OSError:
                break  # refused at a limit: what matters is the newcomer
        took, answered, got = served_within(3.0)
        check("%d silent connections: a new client is answered" % count, answered, repr(got[:100]))
        check("%d silent connections: within the bound (%.2f s)" % (count, took), took < 2.5)
    finally:
        for s in held:
            s.close()


# A request each server answers and keeps the connection for (the example
# service closes every one but an upgrade: there the attack ends at once).
KEPT = b"GET /example/things HTTP/1.1\r\nHost: peer\r\n\r\n" if kind != "registry" else \
    b"GET / HTTP/1.1\r\nHost: peer\r\n\r\n"


def hold_every_place():
    """Each attack from 100 connections of each of two addresses (the limits
    are 200 in all and 100 per address); a newcomer from a third address is
    answered within 2 s while they hold on, then the attackers go."""
    # name, what each connection sends at once, what it then trickles (a byte each 0.5 s)
    table = [
        ("a body that never comes",
         b"POST /example HTTP/1.1\r\nHost: peer\r\nContent-Length: 10\r\n\r\n", b""),
        ("a next head trickled", KEPT + b"G", b"ET / HTTP/1.1\r\nHost: peer\r\nX-Slow: " + b"s" * 64),
        ("kept alive and silent", KEPT, b""),
    ]
    for name, first, trickle in table:
        held = []
        before = resident_kib()
        try:
            for source in SOURCES[:2]:
                for _ in range(100):
                    try:
                        s = connect(source=source)
                        s.sendall(first)
                        held.append(s)
                    except OSError:
                        break  # refused at a limit: what matters is the newcomer
            if first.startswith(KEPT):
                for s in held:  # each answered: it waits for its next head now
                    try:
                        s.recv(65536)
                    except OSError:
                        pass
            time.sleep(0.5)  # every head in: each connection has a server thread
            worst, answered, got, probes, served = 0.0, True, b"", 0, 0
            end = time.monotonic() + SOAK
            at = 0
            while time.monotonic() < end:
                for s in held:
                    if at < len(trickle):
                        try:
                            s.send(trickle[at:at + 1])
                        except OSError:
                            pass
                at += 1
                took, ok, reply = served_within(2.5, SOURCES[2])
                if os.environ.get("PEER_DEBUG"):
                    print(name, at, "%.3f" % took, ok, reply[:60], flush=True)
                worst = max(worst, took)
                probes += 1
                served += ok
                if not ok:
                    answered, got = False, reply
                time.sleep(0.5)
            check("%s, 200 connections of two addresses: a newcomer of a third is answered" % name, answered,
                  repr(got[:100]))
            check("%s: within 2 s throughout (at worst %.2f s)" % (name, worst), worst < 2.0)
        finally:
            for s in held:
                s.close()
        time.sleep(1.0)  # the closes reach the server before the next attack
        if os.environ.get("PEER_DEBUG") or SOAK > 3:
            print("%s: %d held, %d of %d newcomers answered, RSS %d KiB before, %d after"
                  % (name, len(held), served, probes, before, resident_kib()), flush=True)


def empty_frames_flood():
    """A websocket sends empty text frames as fast as the server takes them
    (each 6 bytes on the wire): a newcomer is served within 2 s throughout,
    and the server's memory stays within 64 MiB of where it was."""
    flooder, _ = ws_open()
    flooder.settimeout(None)
    frame = masked(0x1, b"")
    burst = frame * 500000
    sent = [0]
    stop = [False]

    def flood():
        try:
            while not stop[0]:
                flooder.sendall(burst)
                sent[0] += 500000
        except OSError:
            pass
    before = resident_kib()
    highest = before
    thread = threading.Thread(target=flood, daemon=True)
    thread.start()
    worst, answered, got, probes, served = 0.0, True, b"", 0, 0
    end = time.monotonic() + SOAK
    while time.monotonic() < end:
        took, ok, reply = served_within(2.5)
        worst = max(worst, took)
        probes += 1
        served += ok
        if not ok:
            answered, got = False, reply
        highest = max(highest, resident_kib())
        time.sleep(0.25)
    stop[0] = True
    flooder.shutdown(socket.SHUT_RDWR)
    flooder.close()
    thread.join(10)
    after = resident_kib()
    if os.environ.get("PEER_DEBUG") or SOAK > 3:
        print("empty frames: %d sent, %d of %d newcomers answered, RSS %d KiB before, %d at most, %d after"
              % (sent[0], served, probes, before, highest, after), flush=True)
    check("empty frames (%d sent): a newcomer is answered" % sent[0], answered, repr(got[:100]))
    check("empty frames: within 2 s throughout (at worst %.2f s)" % worst, worst < 2.0)
    check("empty frames: memory within 64 MiB (%d KiB more at most)" % (highest - before),
          highest - before < 64 * 1024)


def ping_flood_then_stop():
    flooders = []
    pings = masked(0x9, b"") * 100000
    for _ in range(2):
        s, _ = ws_open()
        s.settimeout(20)
        flooders.append(s)
    try:
        for s in flooders:
            s.sendall(pings)  # and never read the PONGs
        fresh, _ = ws_open()
        fresh.settimeout(5)
        start = time.monotonic()
        fresh.sendall(masked(0x9, b"fresh"))
        got = b""
        while b"\x8a\x05fresh" not in got:
            chunk = fresh.recv(4096)
            if not chunk:
                break
            got += chunk
        took = time.monotonic() - start
        check("PING flood: a fresh client's PING is answered (%.3f s)" % took, b"\x8a\x05fresh" in got)
        # As a newcomer beside the held places: a flood is served in turns
        # with the others, not before them.
        check("PING flood: within 2 s (%.3f s)" % took, took < 2.0)
        fresh.close()
    except OSError as e:
        check("PING flood: the server goes on reading", False, repr(e))
    start = time.monotonic()
    child.send_signal(signal.SIGTERM)
    try:
        code = child.wait(5)
    except subprocess.TimeoutExpired:
        code = None
    took = time.monotonic() - start
    check("PING flood: SIGTERM ends the service (%.2f s), exit 0" % took, code == 0, "exit %r" % code)
    for s in flooders:
        s.close()


def body_bound():
    second = b"GET /media/albums HTTP/1.1\r\nHost: peer\r\n\r\n"
    data = b"GET /media/albums HTTP/1.1\r\nHost: peer\r\nContent-Length: 70000\r\n\r\n" + b"x" * 70000 + second
    got, closed = answer(data)
    lines = statuses(got)
    check("body over the bound: 413", bool(lines) and lines[0].split(b" ")[1] == b"413", repr(got[:200]))
    check("body over the bound: the request in it is not served", len(lines) == 1, repr(lines))
    check("body over the bound: closed", closed)


try:
    if kind == "media":
        body_bound()
    else:
        framing()
        invalid_text()
        silent(16)
        silent(200)
        hold_every_place()
        if kind in ("service", "db"):
            empty_frames_flood()
            ping_flood_then_stop()
finally:
    if child.poll() is None:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()

if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all held")
