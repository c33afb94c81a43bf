#!/usr/bin/env python3
"""Carries every connection made to LISTEN on to CONNECT, both ways.

    tools/forward.py LISTEN CONNECT

An address is tcp:HOST:PORT (an IPv6 host in brackets, [::1]) or
unix:PATH. tools/run uses it to reach servers that live in a network
namespace of their own from the machine's loopback.

A server may answer early and close while its client still sends (a
request whose body it refuses): what it sent before it closed reaches the
client all the same. Each direction runs on a thread of its own; one whose
receiver has gone reads on and drops what its sender sends, while the other
direction goes on until its sender is done. The client's side is then shut
for writing and read for a few seconds more before it is closed, so that a
reset does not take the answer with it. SIGTERM or SIGINT ends the
forwarder.
"""

import os
import select
import signal
import socket
import stat
import sys
import threading
import time

# After the server is done, how long the client is still read (and what it
# sends dropped) before its connection is closed.
LINGER_SECONDS = 5.0
CHUNK = 65536


def parse(address):
    kind, _, rest = address.partition(":")
    if kind == "unix" and rest:
        return socket.AF_UNIX, rest
    if kind == "tcp" and rest:
        host, _, port = rest.rpartition(":")
        if host.startswith("[") and host.endswith("]"):
            return socket.AF_INET6, (host[1:-1], int(port))
        if host:
            return socket.AF_INET, (host, int(port))
    raise ValueError(f"not an address: {address!r} (tcp:HOST:PORT or unix:PATH)")


def listen(address):
    family, where = parse(address)
    server = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_UNIX:
        try:
            if stat.S_ISSOCK(os.lstat(where).st_mode):
                os.unlink(where)
        except FileNotFoundError:
            pass
    else:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(where)
    server.listen(socket.SOMAXCONN)
    return server


def shut(sock, how):
    try:
        sock.shutdown(how)
    except OSError:
        pass


def answers(server, client, done):
    """Server to client, until the server is done; then the client hears the end."""
    try:
        while True:
            try:
                data = server.recv(CHUNK)
            except OSError:
                data = b""
            if not data:
                shut(client, socket.SHUT_WR)
                return
            try:
                client.sendall(data)
            except OSError:
                # The client has gone: nothing more is worth carrying.
                shut(server, socket.SHUT_RDWR)
                shut(client, socket.SHUT_RDWR)
                return
    finally:
        done.set()


def requests(client, server, answered):
    """Client to server, until the client is done or lingered long enough."""
    server_takes = True
    linger_end = None
    while True:
        if answered.is_set():
            if linger_end is None:
                linger_end = time.monotonic() + LINGER_SECONDS
            left = linger_end - time.monotonic()
            if left <= 0:
                return
            timeout = min(left, 0.5)
        else:
            timeout = 0.5
        try:
            readable, _, _ = select.select([client], [], [], timeout)
        except (OSError, ValueError):
            return
        if not readable:
            continue
        try:
            data = client.recv(CHUNK)
        except OSError:
            data = b""
        if not data:
            if server_takes:
                shut(server, socket.SHUT_WR)
            return
        if server_takes:
            try:
                server.sendall(data)
            except OSError:
                # The server closed while the client still sends: the rest
                # is dropped, its answer still comes.
                server_takes = False


def carry(client, target):
    family, where = parse(target)
    try:
        server = socket.socket(family, socket.SOCK_STREAM)
        server.connect(where)
    except OSError as error:
        print(f"forward: cannot reach {target}: {error}", file=sys.stderr, flush=True)
        client.close()
        return
    answered = threading.Event()
    back = threading.Thread(target=answers, args=(server, client, answered), daemon=True)
    back.start()
    requests(client, server, answered)
    back.join()
    client.close()
    server.close()


def main(arguments):
    if len(arguments) != 2:
        print("usage: tools/forward.py LISTEN CONNECT (each tcp:HOST:PORT or unix:PATH)", file=sys.stderr)
        return 2
    try:
        parse(arguments[1])
        server = listen(arguments[0])
    except (ValueError, OSError) as error:
        print(f"forward: {error}", file=sys.stderr)
        return 2
    family, where = parse(arguments[0])

    def end(*_):
        # The socket file goes with the forwarder.
        if family == socket.AF_UNIX:
            try:
                os.unlink(where)
            except OSError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, end)
    signal.signal(signal.SIGINT, end)
    print(f"forward: {arguments[0]} -> {arguments[1]}", flush=True)
    while True:
        try:
            client, _ = server.accept()
        except OSError:
            continue
        threading.Thread(target=carry, args=(client, arguments[1]), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
