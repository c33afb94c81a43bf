#!/usr/bin/env python3
"""tools/forward.py as tools/run chains it: a TCP port on loopback, a UNIX
socket, then the server.

    forward_test.py [FORWARDER...]

FORWARDER is the command that forwards (default: this folder's forward.py
run by this interpreter), given LISTEN and CONNECT as its last two
arguments. Every case runs its own chain on ports and sockets of its own.
"""

import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FORWARDER = sys.argv[1:] or [sys.executable, os.path.join(HERE, "forward.py")]
# Generous: a step is a local connect and a few writes.
WAIT = 20.0
ANSWER = b"HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def free_port():
    with socket.socket(socket.AF_INET6) as probe:
        probe.bind(("::1", 0))
        return probe.getsockname()[1]


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {WAIT} s: {what}")
        time.sleep(0.01)


class Server:
    """A loopback server running `serve(connection)` for each connection."""

    def __init__(self, serve):
        self.socket = socket.socket(socket.AF_INET6)
        self.socket.bind(("::1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]
        self.serve = serve
        threading.Thread(target=self.loop, daemon=True).start()

    def loop(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def close(self):
        self.socket.close()


class Chain:
    """TCP port -> forwarder -> UNIX socket -> forwarder -> the server."""

    def __init__(self, server_port):
        self.folder = tempfile.TemporaryDirectory(prefix="forward_test_")
        self.unix = os.path.join(self.folder.name, "inner.sock")
        self.port = free_port()
        self.inner = subprocess.Popen(FORWARDER + [f"unix:{self.unix}", f"tcp:[::1]:{server_port}"])
        wait_until(lambda: os.path.exists(self.unix), "the inner forwarder listens")
        self.outer = subprocess.Popen(FORWARDER + [f"tcp:[::1]:{self.port}", f"unix:{self.unix}"])
        wait_until(self.outer_listens, "the outer forwarder listens")

    def outer_listens(self):
        try:
            socket.create_connection(("::1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def connect(self):
        return socket.create_connection(("::1", self.port), timeout=WAIT)

    def close(self):
        for process in (self.outer, self.inner):
            process.kill()
            process.wait()
        self.folder.cleanup()


def refuses_early(connection):
    """Reads the head and 64 KiB of the body, answers, and closes with the
    rest unread: the kernel resets the connection."""
    got = 0
    while got < 65536:
        data = connection.recv(65536)
        if not data:
            break
        got += len(data)
    connection.sendall(ANSWER)
    connection.close()


def echoes(connection):
    """Sends back all it gets, then closes once its client is done."""
    while True:
        data = connection.recv(65536)
        if not data:
            break
        connection.sendall(data)
    connection.close()


def send_and_read(connection, body_bytes):
    """Sends a head announcing `body_bytes` and the body as fast as the
    connection takes it, reading meanwhile; what was read once the server
    is done or the body is sent and answered."""
    connection.setblocking(False)
    head = b"GET /media HTTP/1.1\r\nHost: [::1]\r\nContent-Length: %d\r\n\r\n" % body_bytes
    outgoing = head + b"z" * body_bytes
    sent = 0
    answer = b""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        writing = [connection] if sent < len(outgoing) else []
        readable, writable, _ = select.select([connection], writing, [], 0.5)
        if readable:
            try:
                data = connection.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                break
            if not data:
                break
            answer += data
        if writable:
            try:
                sent += connection.send(outgoing[sent : sent + 65536])
            except (BrokenPipeError, ConnectionResetError):
                # The server is done with the request; its answer may
                # still be on its way.
                sent = len(outgoing)
            except BlockingIOError:
                pass
    return answer


class Forward(unittest.TestCase):
    def test_an_answer_given_before_the_request_is_whole_reaches_the_client(self):
        server = Server(refuses_early)
        chain = Chain(server.port)
        try:
            for attempt in range(30):
                with chain.connect() as connection:
                    self.assertEqual(send_and_read(connection, 4 * 1024 * 1024), ANSWER, f"attempt {attempt}")
        finally:
            chain.close()
            server.close()

    def test_both_directions_pass_whole_and_an_end_passes_on(self):
        server = Server(echoes)
        chain = Chain(server.port)
        try:
            payload = os.urandom(3 * 1024 * 1024)
            with chain.connect() as connection:
                # Sent from another thread: the echo comes back meanwhile.
                def send():
                    connection.sendall(payload)
                    connection.shutdown(socket.SHUT_WR)

                sender = threading.Thread(target=send)
                sender.start()
                received = b""
                while True:
                    data = connection.recv(65536)
                    if not data:
                        break
                    received += data
                sender.join()
            self.assertEqual(received, payload)
        finally:
            chain.close()
            server.close()

    def test_a_server_that_cannot_be_reached_closes_the_client(self):
        chain = Chain(free_port())
        try:
            with chain.connect() as connection:
                self.assertEqual(connection.recv(10), b"")
        finally:
            chain.close()

    def test_a_bad_command_line_says_why_and_sigterm_leaves_no_socket(self):
        bad = subprocess.run(FORWARDER + ["tcp:nowhere"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("LISTEN CONNECT", bad.stderr)
        wrong = subprocess.run(FORWARDER + ["udp:1", "unix:/x"], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(wrong.returncode, 2)
        self.assertIn("not an address: 'udp:1'", wrong.stderr)
        with tempfile.TemporaryDirectory(prefix="forward_test_") as folder:
            path = os.path.join(folder, "s.sock")
            forwarder = subprocess.Popen(FORWARDER + [f"unix:{path}", "tcp:[::1]:9"])
            wait_until(lambda: os.path.exists(path), "the forwarder listens")
            started = time.monotonic()
            forwarder.send_signal(signal.SIGTERM)
            self.assertEqual(forwarder.wait(timeout=WAIT), 0)
            self.assertLess(time.monotonic() - started, 1.0)
            self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
