#!/usr/bin/python3
"""Talks to the registry daemon as other processes do, written from the frame
layout alone: connect, register, find, and malformed frames that must drop
only the connection that sent them.

Usage: registry_peer_check.py <registry_test_daemon program>
"""

import os
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile

MAGIC = 0x5D3A
INTERFACE = 16
TIMEOUT = 60.0

CONNECT, CONNECT_RESULT, REGISTER, REGISTER_RESULT, UNREGISTER, REQUEST, CREATE, SUBSCRIBE, FIND = range(9)


def frame(method, payload=b"", interface=INTERFACE, magic=MAGIC, length=None):
    if length is None:
        length = len(payload)
    return struct.pack("<HHHI", magic, interface, method, length) + payload


def text(value):
    data = value.encode()
    return struct.pack("<I", len(data)) + data


def ids(service, instance):
    return text(service) + text(instance)


class Reader:
    def __init__(self, payload):
        self.payload = payload
        self.position = 0

    def take(self, count):
        if self.position + count > len(self.payload):
            raise AssertionError("payload too short: %r" % self.payload)
        piece = self.payload[self.position:self.position + count]
        self.position += count
        return piece

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def flag(self):
        return self.take(1)[0] != 0

    def text(self):
        return self.take(struct.unpack("<I", self.take(4))[0]).decode()


def describe(method, payload):
    """One readable line per message from the daemon."""
    r = Reader(payload)
    if method == CONNECT_RESULT:
        return "connect_result %s" % r.text()
    if method == REGISTER_RESULT:
        return "result %s/%s %d %s" % (r.text(), r.text(), r.u16(), r.flag())
    if method == UNREGISTER:
        return "unregister %s/%s %d" % (r.text(), r.text(), r.u16())
    if method == CREATE:
        return "create %s %s/%s %d" % (r.text(), r.text(), r.text(), r.u16())
    if method == FIND:
        return "find %s/%s" % (r.text(), r.text())
    raise AssertionError("unexpected method %d from the daemon" % method)


class Peer:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(TIMEOUT)
        self.sock.connect(path)

    def send(self, method, payload=b""):
        self.sock.sendall(frame(method, payload))

    def send_raw(self, data):
        self.sock.sendall(data)

    def exactly(self, count):
        data = b""
        while len(data) < count:
            piece = self.sock.recv(count - len(data))
            if not piece:
                raise AssertionError("daemon closed the connection")
            data += piece
        return data

    def read(self):
        magic, interface, method, length = struct.unpack("<HHHI", self.exactly(10))
        assert magic == MAGIC, hex(magic)
        assert interface == INTERFACE, interface
        return describe(method, self.exactly(length))

    def expect(self, *lines):
        for line in lines:
            got = self.read()
            assert got == line, "expected %r, got %r" % (line, got)

    def connect(self):
        """Sends connect; everything queued before its answer must be nothing."""
        self.send(CONNECT)
        got = self.read()
        assert got.startswith("connect_result "), got
        return got.split(" ", 1)[1]

    def sees_close(self):
        try:
            while True:
                if not self.sock.recv(4096):
                    return True
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


def wait_ready(daemon):
    ready, _, _ = select.select([daemon.stdout], [], [], TIMEOUT)
    assert ready, "daemon did not start"
    line = daemon.stdout.readline().strip()
    assert line == b"ready", line


def main():
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="nx_regsrv_py_")
    os.chmod(folder, 0o700)
    path = os.path.join(folder, "registry.sock")
    prefix = "auds://nx_regsrv_py_%d_" % os.getpid()
    daemon = subprocess.Popen([program, "uds://" + path, prefix], stdout=subprocess.PIPE)
    try:
        wait_ready(daemon)
        mode = os.lstat(path).st_mode
        assert stat.S_ISSOCK(mode)
        assert mode & 0o007 == 0, oct(mode)

        a = Peer(path)
        b = Peer(path)
        assert a.connect() == prefix + "1"
        assert b.connect() == prefix + "2"
        # The endpoint belongs to the connection.
        assert a.connect() == prefix + "1"

        # Finds and registrations.
        a.send(SUBSCRIBE)
        a.connect()
        b.send(REQUEST, ids("svc", "1"))
        a.expect("find svc/1")
        a.send(REGISTER, ids("svc", "1"))
        a.expect("result svc/1 0 True")
        b.expect("create %s1 svc/1 0" % prefix)
        b.send(REQUEST, ids("svc", "*"))
        b.expect("create %s1 svc/1 0" % prefix)
        a.expect("find svc/*")
        a.send(REGISTER, ids("svc", "1"))
        a.expect("result svc/1 65535 False")

        # Malformed frames end only the connection that sent them.
        cases = [
            ("bad magic", frame(CONNECT, magic=0x1234)),
            ("other interface", frame(CONNECT, interface=17)),
            ("daemon-to-process method", frame(REGISTER_RESULT, ids("svc", "1") + b"\x00\x00\x01")),
            ("unknown method", frame(99)),
            ("truncated payload", frame(REGISTER, text("svc") + struct.pack("<I", 40) + b"abc")),
            ("string longer than the payload", frame(REQUEST, struct.pack("<I", 0xFFFFFFF0))),
            ("bad length", frame(REGISTER, b"", length=0xFFFFFFFF)),
        ]
        for name, data in cases:
            bad = Peer(path)
            bad.connect()
            bad.send_raw(data)
            assert bad.sees_close(), name
            bad.close()
            # The others are served as before, nothing was sent to them.
            assert b.connect() == prefix + "2", name
            assert a.connect() == prefix + "1", name

        # A killed process is withdrawn and its requesters are told.
        child = subprocess.Popen([sys.executable, "-c", CHILD, path], stdout=subprocess.PIPE)
        assert child.stdout.readline().strip() == b"registered"
        b.expect("create %s%d svc/2 1" % (prefix, 3 + len(cases)))
        child.send_signal(signal.SIGKILL)
        child.wait()
        b.expect("unregister svc/2 1")

        # So is one that closes its connection: exact requests first, then "*".
        a.close()
        b.expect("unregister svc/1 0", "unregister svc/1 0")
        c = Peer(path)
        c.send(REGISTER, ids("svc", "1"))
        c.expect("result svc/1 2 True")
        created = "create %s%d svc/1 2" % (prefix, 4 + len(cases))
        b.expect(created, created)
        c.close()
        b.expect("unregister svc/1 2", "unregister svc/1 2")
        b.close()

        daemon.send_signal(signal.SIGTERM)
        assert daemon.wait(TIMEOUT) == 0
        assert not os.path.exists(path), "socket file left behind"
    finally:
        if daemon.poll() is None:
            daemon.kill()
            daemon.wait()
        shutil.rmtree(folder, ignore_errors=True)
    print("registry peer check passed")


CHILD = r"""
import socket, struct, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
def text(v):
    return struct.pack("<I", len(v)) + v
payload = text(b"svc") + text(b"2")
s.sendall(struct.pack("<HHHI", 0x5D3A, 16, 2, len(payload)) + payload)
head = s.recv(10, socket.MSG_WAITALL)
s.recv(struct.unpack("<HHHI", head)[3], socket.MSG_WAITALL)
print("registered", flush=True)
time.sleep(600)
"""


if __name__ == "__main__":
    main()
