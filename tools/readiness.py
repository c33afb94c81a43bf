#!/usr/bin/env python3
"""Readiness sockets for the daemons tools/run starts, as systemd gives a
service its NOTIFY_SOCKET: one datagram socket DIR/NAME for each NAME. When
a datagram with "READY=1" reaches one, the line "NAME ready" is printed
(once per name). Runs until SIGTERM or SIGINT, then removes its sockets.

  readiness.py DIR NAME...
"""

import os
import selectors
import signal
import socket
import sys


def main(argv):
    if len(argv) < 3:
        print("usage: readiness.py DIR NAME...", file=sys.stderr)
        return 2
    folder, names = argv[1], argv[2:]
    os.makedirs(folder, exist_ok=True)
    sockets = {}
    selector = selectors.DefaultSelector()
    try:
        for name in names:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                os.unlink(path)
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            sock.bind(path)
            sockets[name] = (sock, path)
            selector.register(sock, selectors.EVENT_READ, name)
        stopping = []
        signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
        signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
        print("listening", flush=True)
        ready = set()
        while not stopping:
            for key, _ in selector.select(timeout=0.2):
                data = key.fileobj.recv(4096)
                name = key.data
                if name not in ready and b"READY=1" in data.split(b"\n"):
                    ready.add(name)
                    print(f"{name} ready", flush=True)
    finally:
        for sock, path in sockets.values():
            sock.close()
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
