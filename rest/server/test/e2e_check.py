#!/usr/bin/env python3
"""End-to-end checks of the REST server through restsrv_example, with
independent clients: python3's http.client and raw sockets, curl and
openssl.

    e2e_check.py <restsrv_example binary> [check ...]

Without names every check runs; with names, only those.

Each instance gets a port from the dynamic range on 127.0.0.1 (read from
the example's "serving ... port N" line), so nothing here needs a fixed
port. Prints one line per check and "N passed, N failed"; exits 1 on any
failure. curl, openssl and prlimit are required (a missing one fails).
"""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

CHECKS = []


def check(function):
    CHECKS.append(function)
    return function


class Example:
    """One restsrv_example on a configuration of its own."""

    def __init__(self, binary, folder, name, extra=None, binding_extra=None, prefix=()):
        entry = {"id": name, "bindings": [dict({"host": "127.0.0.1", "use_dynamic_port": True,
                                               "dynamic_port_min": 40000, "dynamic_port_max": 60000},
                                              **(binding_extra or {}))]}
        entry.update(extra or {})
        path = os.path.join(folder, name + ".json")
        with open(path, "w") as out:
            json.dump([entry], out)
        self.process = subprocess.Popen(list(prefix) + [binary, path, name], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        seen = ""
        match = None
        while match is None:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError(f"{name} did not start: {seen}")
            seen += line
            match = re.search(r"serving .* port (\d+)", line)
        self.port = int(match.group(1))
        # The rest of the output is read all along: a server that logs much
        # (under attack) never blocks on a full pipe.
        self.output = [seen]
        self.reader = threading.Thread(target=lambda: self.output.extend(self.process.stdout), daemon=True)
        self.reader.start()

    def rss_mib(self):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.reader.join(timeout=30)
        out = "".join(self.output)
        if self.process.returncode != 0:
            raise RuntimeError(f"the example ended with {self.process.returncode}: {out}")


def connect(port, timeout=10):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    return sock


def read_reply(sock, buffer=b""):
    """(status, fields, body, rest) of one reply with a Content-Length body."""
    while b"\r\n\r\n" not in buffer:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError(f"closed before a reply head: {buffer!r}")
        buffer += chunk
    head, buffer = buffer.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(": ")
        fields[name.lower()] = value
    length = int(fields.get("content-length", "0"))
    while len(buffer) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("closed within a body")
        buffer += chunk
    return status, fields, buffer[:length], buffer[length:]


def closed_cleanly(sock, bound=10):
    """True when the server ends the connection with FIN (no reset) within bound."""
    sock.settimeout(bound)
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return False
    except socket.timeout:
        return False


def request(target, method="GET", fields=(), body=b""):
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "".join(f"{f}\r\n" for f in fields)
    return head.encode() + b"\r\n" + body


@check
def pipelined_requests_after_a_chunked_body(ex):
    sock = connect(ex.port)
    chunked = request("/echo", "POST", ["Content-Type: application/json", "Transfer-Encoding: chunked"],
                      b"7\r\n{\"a\":1}\r\n0\r\n\r\n")
    sock.sendall(request("/hello") + chunked + request("/items/lamp"))
    status1, _, body1, rest = read_reply(sock)
    status2, _, body2, rest = read_reply(sock, rest)
    status3, _, body3, _ = read_reply(sock, rest)
    assert (status1, body1) == (200, b'{"message":"hello"}'), (status1, body1)
    assert (status2, body2) == (200, b'{"a":1}'), (status2, body2)
    assert status3 == 200 and b"reading lamp" in body3, (status3, body3)


SMUGGLING = [
    ("Transfer-Encoding gzip", ["Transfer-Encoding: gzip"], b""),
    ("Transfer-Encoding chunked, identity", ["Transfer-Encoding: chunked, identity"], b"0\r\n\r\n"),
    ("Transfer-Encoding with Content-Length", ["Transfer-Encoding: chunked", "Content-Length: 5"], b"0\r\n\r\n"),
    ("two Content-Length", ["Content-Length: 2", "Content-Length: 3"], b"{}"),
    ("Content-Length list", ["Content-Length: 2, 2"], b"{}"),
    ("Content-Length with a sign", ["Content-Length: +2"], b"{}"),
    ("Content-Length hexadecimal", ["Content-Length: 0x2"], b"{}"),
    ("Content-Length blank inside", ["Content-Length: 1 2"], b"{}"),
]


@check
def smuggling_table_gets_400_and_a_clean_close(ex):
    for name, fields, body in SMUGGLING:
        sock = connect(ex.port)
        # A second request behind the faulty one must never be answered.
        sock.sendall(request("/echo", "POST", ["Content-Type: application/json"] + fields, body) +
                     request("/hello"))
        status, replied, _, rest = read_reply(sock)
        assert status == 400, (name, status)
        assert replied.get("connection", "").lower() == "close", (name, replied)
        assert b"HTTP/1.1" not in rest, (name, rest)
        assert closed_cleanly(sock), name
        sock.close()


@check
def h2c_upgrade_is_served_as_http(ex):
    sock = connect(ex.port)
    sock.sendall(request("/hello", "GET", ["Connection: Upgrade, HTTP2-Settings", "Upgrade: h2c",
                                           "HTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA"]))
    status, _, body, _ = read_reply(sock)
    assert (status, body) == (200, b'{"message":"hello"}'), (status, body)


@check
def expect_100_continue_then_the_body(ex):
    sock = connect(ex.port)
    sock.sendall(request("/echo", "POST", ["Content-Type: application/json", "Content-Length: 7",
                                           "Expect: 100-continue"]))
    status, _, _, rest = read_reply(sock)
    assert status == 100, status
    sock.sendall(b'{"a":2}')
    status, _, body, _ = read_reply(sock, rest)
    assert (status, body) == (200, b'{"a":2}'), (status, body)


@check
def expect_100_continue_too_large_gets_413_before_the_body(ex):
    sock = connect(ex.port)
    sock.sendall(request("/echo", "POST", ["Content-Type: application/json", "Content-Length: 1048577",
                                           "Expect: 100-continue"]))
    status, fields, _, _ = read_reply(sock)
    assert status == 413, status
    assert closed_cleanly(sock)


@check
def http_client_keeps_the_connection(ex):
    # Three requests, the configured keepalive_max, on one connection.
    connection = http.client.HTTPConnection("127.0.0.1", ex.port, timeout=10)
    for _ in range(2):
        connection.request("GET", "/hello")
        reply = connection.getresponse()
        assert reply.status == 200 and reply.read() == b'{"message":"hello"}', reply.getheaders()
        assert connection.sock is not None, reply.getheaders()
    local = connection.sock.getsockname()
    connection.request("GET", "/items/lamp", headers={"Accept": "application/json; charset=utf-8"})
    # Sent on the same socket (http.client reconnects only after a close).
    assert connection.sock.getsockname() == local
    reply = connection.getresponse()
    assert reply.status == 200, reply.status
    # The third is the last one the connection takes.
    assert reply.getheader("Connection") == "close"
    reply.read()
    connection.close()


@check
def json_null_body_is_400(ex):
    connection = http.client.HTTPConnection("127.0.0.1", ex.port, timeout=10)
    connection.request("POST", "/echo", body=b"null", headers={"Content-Type": "application/json; charset=utf-8"})
    reply = connection.getresponse()
    assert reply.status == 400, reply.status
    reply.read()


@check
def br_or_gzip_refused_gives_identity(ex):
    for accept in ["br", "gzip;q=0", "br, gzip;q=0"]:
        connection = http.client.HTTPConnection("127.0.0.1", ex.port, timeout=10)
        connection.request("GET", "/big", headers={"Accept-Encoding": accept})
        reply = connection.getresponse()
        body = reply.read()
        assert reply.status == 200, (accept, reply.status)
        assert reply.getheader("Content-Encoding") in (None, "identity"), (accept, reply.getheader("Content-Encoding"))
        assert b"all work" in body, accept


@check
def trace_does_not_echo_credentials(ex):
    sock = connect(ex.port)
    sock.sendall(request("/hello", "TRACE", ["Cookie: secret=1", "Authorization: Basic c2VjcmV0", "X-Seen: yes"]))
    status, _, body, _ = read_reply(sock)
    # The example answers what it does not route with 404; the server's own
    # TRACE echo is checked in its unit tests. Neither shows credentials.
    assert status in (200, 404), status
    assert b"secret" not in body and b"c2VjcmV0" not in body, body


@check
def keepalive_max_closes_after_that_many(ex):
    sock = connect(ex.port)
    rest = b""
    for n in range(3):
        sock.sendall(request("/hello"))
        status, fields, _, rest = read_reply(sock, rest)
        assert status == 200
    assert fields.get("connection", "").lower() == "close", fields
    assert closed_cleanly(sock)


@check
def idle_connection_is_closed(ex):
    sock = connect(ex.port)
    started = time.monotonic()
    assert closed_cleanly(sock, bound=15)
    took = time.monotonic() - started
    assert 1.0 <= took <= 12, took


@check
def slow_reader_gets_all_of_1_mib(ex):
    # A reader that takes about 5 s for 1 MiB through a small receive buffer.
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
    sock.settimeout(10)
    sock.connect(("127.0.0.1", ex.port))
    sock.sendall(request("/blob/1024"))
    started = time.monotonic()
    received = b""
    while b"\r\n\r\n" not in received or len(received.split(b"\r\n\r\n", 1)[1]) < 1048576:
        chunk = sock.recv(16384)
        assert chunk, len(received)
        received += chunk
        time.sleep(0.08)
    assert time.monotonic() - started > 2.5, time.monotonic() - started
    sock.close()
    # And curl's own slow reader.
    run = subprocess.run(["curl", "-s", "--limit-rate", "20k", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                          f"http://127.0.0.1:{ex.port}/blob/1024"], capture_output=True, text=True, timeout=200)
    assert run.stdout == "200 1048576", run.stdout


@check
def a_peer_that_does_not_read_is_dropped(ex):
    sock = connect(ex.port)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.sendall(request("/blob/4096"))
    # Meanwhile, and once it is dropped, others are served.
    deadline = time.monotonic() + 60
    served = False
    while time.monotonic() < deadline and not served:
        probe = subprocess.run(["curl", "-s", "-m", "30", f"http://127.0.0.1:{ex.port}/hello"], capture_output=True,
                               text=True)
        served = probe.stdout == '{"message":"hello"}'
    assert served
    sock.close()


@check
def internal_method_names_are_no_methods(ex):
    # ANY would match the GET (or DELETE) route, WEBSOCKET the upgrades.
    for method in ("ANY", "any", "WEBSOCKET", "NONE"):
        run = subprocess.run(["curl", "-s", "-m", "10", "-X", method, "-o", "/dev/null", "-w", "%{http_code}",
                              f"http://127.0.0.1:{ex.port}/items/lamp"], capture_output=True, text=True)
        assert run.stdout == "405", (method, run.stdout)
    still = subprocess.run(["curl", "-s", "-m", "10", "-o", "/dev/null", "-w", "%{http_code}",
                            f"http://127.0.0.1:{ex.port}/items/lamp"], capture_output=True, text=True)
    assert still.stdout == "200", still.stdout


@check
def host_rules(ex):
    """Two Host fields, and an absolute-form target naming another host, get
    400 and a clean close; an absolute-form target naming this server is served."""
    here = f"127.0.0.1:{ex.port}"
    cases = [
        (f"GET /hello HTTP/1.1\r\nHost: {here}\r\nHost: other.example\r\n\r\n", 400),
        (f"GET /hello HTTP/1.1\r\nHost: {here}\r\nhost: {here}\r\n\r\n", 400),
        (f"GET http://other.example/hello HTTP/1.1\r\nHost: {here}\r\n\r\n", 400),
        (f"GET http://127.0.0.1:1/hello HTTP/1.1\r\nHost: {here}\r\n\r\n", 400),
        (f"GET http://{here}/hello HTTP/1.1\r\nHost: {here}\r\n\r\n", 200),
    ]
    for text, wanted in cases:
        sock = connect(ex.port)
        sock.sendall(text.encode())
        status, fields, _, _ = read_reply(sock)
        assert status == wanted, (text, status)
        if wanted == 400:
            assert fields.get("connection", "").lower() == "close", (text, fields)
            assert closed_cleanly(sock), text
        sock.close()


def timed_hello(port, scheme="http", extra=()):
    """Seconds one curl GET /hello took; fails unless it was answered."""
    run = subprocess.run(["curl", "-s", "-m", "30", "-w", "\n%{time_total}", *extra, f"{scheme}://127.0.0.1:{port}/hello"],
                         capture_output=True, text=True, timeout=60)
    body, _, took = run.stdout.rpartition("\n")
    assert body == '{"message":"hello"}', (run.returncode, run.stdout, run.stderr)
    return float(took)


def server_end_established(port, client_port):
    """True while the server's end of the connection from client_port is established."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        for line in open(table).read().splitlines()[1:]:
            fields = line.split()
            if fields[1].endswith(f":{port:04X}") and fields[2].endswith(f":{client_port:04X}"):
                return fields[3] == "01"
    return False


def slow_readers(binary, folder):
    """Two slow readers of 2 MiB replies (one that pipelines eight requests and
    reads nothing, one that takes 1 KiB every 0.5 s) cost only their own
    connections: curl /hello meanwhile is answered far below the 8 s a stalled
    send may wait, and the silent one is dropped after it."""
    ex = Example(binary, folder, "slow", {"keepalive": True, "connection_timeout": 8})
    stop = threading.Event()
    dripper = None
    silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        silent.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        silent.settimeout(10)
        silent.connect(("127.0.0.1", ex.port))
        silent.sendall(request("/blob/2040") * 8)

        def drip():
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.settimeout(10)
            try:
                sock.connect(("127.0.0.1", ex.port))
                sock.sendall(request("/blob/2040"))
                while not stop.wait(0.5) and sock.recv(1024):
                    pass
            except OSError:
                pass
            finally:
                sock.close()

        dripper = threading.Thread(target=drip)
        dripper.start()
        time.sleep(1)
        worst = max(timed_hello(ex.port) for _ in range(5))
        assert worst < 2.0, f"curl /hello took {worst:.2f} s beside the slow readers"
        deadline = time.monotonic() + 40
        while server_end_established(ex.port, silent.getsockname()[1]):
            assert time.monotonic() < deadline, "the silent reader was not dropped"
            time.sleep(0.2)
    finally:
        stop.set()
        if dripper is not None:
            dripper.join()
        silent.close()
        ex.stop()


@check
def a_trickled_head_meets_its_deadline(ex):
    # One byte every 0.5 s: the 2 s time-out is a deadline for the whole
    # head, not restarted by each byte.
    sock = connect(ex.port)
    started = time.monotonic()
    closed = False
    for byte in request("/hello") * 4:
        try:
            sock.sendall(bytes([byte]))
        except OSError:
            closed = True
            break
        sock.settimeout(0.5)
        try:
            if not sock.recv(65536):
                closed = True
                break
        except socket.timeout:
            pass
        except OSError:
            closed = True
            break
        if time.monotonic() - started > 12:
            break
    took = time.monotonic() - started
    sock.close()
    assert closed and took < 8, f"a trickled head kept its connection {took:.1f} s"


@check
def a_trickled_body_meets_its_deadline(ex):
    # A complete head, then one body byte every 0.3 s: the body must be in
    # within the 2 s time-out plus its length at the minimum rate (20000
    # bytes: 2 s more), whatever trickles; the answer is 408.
    sock = connect(ex.port)
    sock.sendall(request("/echo", "POST", ["Content-Type: application/json", "Content-Length: 20000"]))
    started = time.monotonic()
    answer = b""
    while time.monotonic() - started < 9:
        try:
            sock.sendall(b" ")
        except OSError:
            break
        sock.settimeout(0.3)
        try:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
        except socket.timeout:
            pass
        except OSError:
            break
    took = time.monotonic() - started
    sock.close()
    assert took < 6.5, f"a trickled body kept its connection {took:.1f} s"
    assert answer.startswith(b"HTTP/1.1 408 "), answer[:60]


def websocket_upgrade(sock, port):
    sock.sendall(f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n".encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError(f"closed before the upgrade answer: {head!r}")
        head += chunk
    assert head.startswith(b"HTTP/1.1 101"), head[:60]


def flood_of_empty_websocket_messages(ex, stop):
    """Two websockets send masked empty text frames as fast as they can: the
    queue between them and the event thread holds a bounded number of
    messages, so the server stops reading them and its memory stays."""
    block = b"\x81\x80\0\0\0\0" * 50000

    def flood():
        sock = connect(ex.port)
        try:
            websocket_upgrade(sock, ex.port)
            sock.settimeout(0.2)
            while not stop.is_set():
                try:
                    sock.sendall(block)
                except socket.timeout:
                    pass
        except (OSError, EOFError):
            pass
        finally:
            sock.close()
    return [flood] * 2


def trickled_bodies_at_the_cap(ex, stop):
    """40 sockets (the cap is 32) each send a POST head with a 100000-byte
    body and then a body byte every 0.5 s: a newcomer takes the place of the
    one that made the least progress."""
    def trickle():
        while not stop.is_set():
            try:
                sock = connect(ex.port, timeout=2)
                sock.sendall(request("/echo", "POST", ["Content-Type: application/json", "Content-Length: 100000"]))
                while not stop.wait(0.5):
                    sock.send(b" ")
            except OSError:
                stop.wait(0.2)
    return [trickle] * 40


def silent_websockets_at_the_cap(ex, stop):
    """40 websockets (the cap is 32) that read but never send, so never
    answer a ping: once a ping went unanswered for a ping period, a newcomer
    takes the place of one of them."""
    def silent():
        try:
            sock = connect(ex.port, timeout=2)
            websocket_upgrade(sock, ex.port)
            sock.settimeout(0.2)
            while not stop.is_set():
                try:
                    if not sock.recv(65536):
                        break
                except socket.timeout:
                    pass
            sock.close()
        except (OSError, EOFError):
            pass
    return [silent] * 40


ATTACKS = [
    # (attack, seconds before curl is asked, time-out): the silent websockets
    # get a time-out long enough that only the cap can end them meanwhile.
    (flood_of_empty_websocket_messages, 0.5, 2),
    (trickled_bodies_at_the_cap, 1.0, 2),
    (silent_websockets_at_the_cap, 2.5, 30),
]


def attacks(binary, folder):
    """Each hostile peer of the table against an example of its own, limited
    to 64 descriptors (a cap of 32 connections) with a 1 s ping period: for
    4 s curl /hello is answered within 2 s each time, and the server's memory
    ends within 48 MiB of where it started."""
    failures = []
    for attack, settle, timeout in ATTACKS:
        ex = Example(binary, folder, attack.__name__, {"keepalive": True, "connection_timeout": timeout,
                                                       "ping_pong_timeout": 1}, prefix=["prlimit", "--nofile=64"])
        stop = threading.Event()
        threads = [threading.Thread(target=peer) for peer in attack(ex, stop)]
        try:
            timed_hello(ex.port)
            start = ex.rss_mib()
            for thread in threads:
                thread.start()
            time.sleep(settle)
            worst, ended = 0.0, time.monotonic() + 4
            while time.monotonic() < ended:
                try:
                    worst = max(worst, timed_hello(ex.port))
                except AssertionError:
                    worst = float("inf")
                time.sleep(0.2)
            grown = ex.rss_mib() - start
            if worst >= 2.0 or grown >= 48:
                failures.append(f"{attack.__name__}: curl worst {worst:.2f} s, memory grew {grown:.0f} MiB")
        finally:
            stop.set()
            for thread in threads:
                if thread.is_alive():
                    thread.join()
            ex.stop()
    assert not failures, "; ".join(failures)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    wanted = set(sys.argv[2:])

    def selected(function):
        return function.__name__ in wanted if wanted else True

    for tool in ["curl", "openssl", "prlimit"]:
        if shutil.which(tool) is None:
            print(f"e2e_check: missing {tool}")
            print("0 passed, 1 failed")
            return 1
    binary = os.path.abspath(sys.argv[1])
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="restsrv_e2e_") as folder:
        ex = Example(binary, folder, "e2e", {"keepalive": True, "keepalive_max": 3, "connection_timeout": 2})
        try:
            for function in filter(selected, CHECKS):
                try:
                    function(ex)
                    passed += 1
                    print(f"ok   {function.__name__}")
                except Exception as error:  # a failed check names itself and goes on
                    failed += 1
                    print(f"FAIL {function.__name__}: {error!r}")
        finally:
            ex.stop()
        for function in filter(selected, [configuration_faults_end_the_start, descriptor_exhaustion, tls, slow_readers,
                                         trickling_sockets_under_a_descriptor_limit, attacks]):
            try:
                function(binary, folder)
                passed += 1
                print(f"ok   {function.__name__}")
            except Exception as error:
                failed += 1
                print(f"FAIL {function.__name__}: {error!r}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


def configuration_faults_end_the_start(binary, folder):
    """A faulty instance file: the example says what is wrong and exits 1."""
    cases = [
        ('[{"id":"bad","bindings":[{"host":"127.0.0.1","port":70000}]}]', "'port' must be a whole number"),
        ('[{"id":"bad","bindings":[{"host":"127.0.0.1","port":1,"crypto_policy":"mandetory"}]}]', "'crypto_policy'"),
        ('[{"id":"bad","bindings":[]}]', "Configuration 'bad' has no bindings"),
        ('[{"id":"other","bindings":[{"host":"127.0.0.1","port":1}]}]', "Configuration for instance 'bad' not found"),
        ('{"id":"bad"}', "root element must be an array"),
    ] + [
        (f'[{{"id":"bad","bindings":[{{"host":"127.0.0.1","port":1}}],"{key}":0}}]', f"'{key}' must be at least")
        for key in ("tcp_chunk_size", "max_buffer_size", "max_websocket_buffer_size",
                    "max_outgoing_websocket_frame_size", "max_chunk_size")
    ]
    for text, message in cases:
        path = os.path.join(folder, "bad.json")
        with open(path, "w") as out:
            out.write(text)
        run = subprocess.run([binary, path, "bad"], capture_output=True, text=True, timeout=30)
        assert run.returncode == 1, (text, run.returncode, run.stdout, run.stderr)
        assert message in run.stderr, (text, run.stderr)
        assert "serving" not in run.stdout, (text, run.stdout)


def descriptor_exhaustion(binary, folder):
    """80 sockets at a server limited to 64 descriptors, then a working curl."""
    ex = Example(binary, folder, "fds", {"keepalive": True, "connection_timeout": 30}, prefix=["prlimit", "--nofile=64"])
    try:
        socks = []
        for _ in range(80):
            try:
                socks.append(connect(ex.port, timeout=5))
            except OSError:
                break
        assert len(socks) == 80, len(socks)
        time.sleep(0.5)
        for sock in socks:
            sock.close()
        deadline = time.monotonic() + 30
        while True:
            probe = subprocess.run(["curl", "-s", "-m", "10", f"http://127.0.0.1:{ex.port}/hello"], capture_output=True,
                                   text=True)
            if probe.stdout == '{"message":"hello"}':
                break
            assert time.monotonic() < deadline, probe
            time.sleep(0.2)
    finally:
        ex.stop()


def trickling_sockets_under_a_descriptor_limit(binary, folder):
    """70 sockets trickling heads at a server limited to 64 descriptors (and
    a 30 s time-out): the idlest make room, so curl is served meanwhile."""
    ex = Example(binary, folder, "trickle", {"keepalive": True, "connection_timeout": 30},
                 prefix=["prlimit", "--nofile=64"])
    socks = []
    try:
        for _ in range(70):
            try:
                socks.append(connect(ex.port, timeout=5))
            except OSError:
                break
        assert len(socks) == 70, len(socks)
        head = request("/hello")
        served = 0
        for step in range(8):
            for sock in socks:
                try:
                    sock.send(head[step:step + 1])
                except OSError:
                    pass
            probe = subprocess.run(["curl", "-s", "-m", "5", f"http://127.0.0.1:{ex.port}/hello"],
                                   capture_output=True, text=True)
            served += probe.stdout == '{"message":"hello"}'
            time.sleep(0.6)
        assert served >= 6, f"curl served {served} of 8 times beside 70 trickling sockets"
    finally:
        for sock in socks:
            sock.close()
        ex.stop()


def tls(binary, folder):
    """curl --cacert over TLS; TLS 1.1 refused by openssl s_client."""
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    # An ECDSA key: Botan 2 computes RSA signatures partly on a std::async
    # thread of its own, which ThreadSanitizer cannot follow in the
    # uninstrumented library.
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    ex = Example(binary, folder, "tls", binding_extra={
        "crypto_policy": "mandatory",
        "certificate": {"certificate_filename": cert, "private_key_filename": key}})
    try:
        run = subprocess.run(["curl", "-s", "--cacert", cert, f"https://127.0.0.1:{ex.port}/hello"],
                             capture_output=True, text=True, timeout=30)
        assert run.stdout == '{"message":"hello"}', (run.returncode, run.stdout, run.stderr)
        old = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{ex.port}", "-tls1_1"],
                             input="", capture_output=True, text=True, timeout=30)
        assert old.returncode != 0 and "Cipher is (NONE)" in old.stdout + old.stderr or "alert" in old.stderr, \
            (old.returncode, old.stdout[-300:], old.stderr[-300:])
        plain = subprocess.run(["curl", "-s", "-m", "10", f"http://127.0.0.1:{ex.port}/hello"], capture_output=True,
                               text=True)
        assert plain.stdout != '{"message":"hello"}'
    finally:
        ex.stop()


if __name__ == "__main__":
    sys.exit(main())
