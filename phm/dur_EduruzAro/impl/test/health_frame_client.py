#!/usr/bin/env python3
"""An independent client of the health socket, written from the frame
description only: an 8-byte little-endian length, then the message text.

Usage: health_frame_client.py <socket path>

It opens two connections A and B and a third one C, and sends:
  - A: the frame "a1" in three pieces (inside the length and inside the
    text), with a whole frame "b1" of B between the pieces;
  - B: then "b2" and "b3" back to back in one write;
  - C: a length of 8193, after which the server must end C's connection;
  - A: a frame of 8192 bytes ("a" * 8192) and a last frame "a-last", after
    which A hangs up at once.
It prints "dropped C" once C sees its connection ended, and "done" at the end.
"""

import json
import socket
import struct
import sys
import time


def frame(text: bytes) -> bytes:
    return struct.pack('<Q', len(text)) + text


def pause():
    time.sleep(0.1)


def main() -> int:
    path = sys.argv[1]
    a = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    b = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    for s in (a, b, c):
        s.connect(path)
    a1 = frame(json.dumps({"peer": "a", "n": 1}, separators=(',', ':')).encode())
    a.sendall(a1[:3])
    pause()
    b.sendall(frame(b'b1'))
    pause()
    a.sendall(a1[3:12])
    pause()
    a.sendall(a1[12:])
    pause()
    b.sendall(frame(b'b2') + frame(b'b3'))
    pause()
    c.sendall(struct.pack('<Q', 8193) + b'x' * 16)
    c.settimeout(10)
    try:
        while c.recv(1):
            pass
        print("dropped C", flush=True)
    except ConnectionResetError:
        print("dropped C", flush=True)
    except socket.timeout:
        print("C still open", flush=True)
    a.sendall(frame(b'a' * 8192) + frame(b'a-last'))
    a.close()
    pause()
    print("done", flush=True)
    b.close()
    c.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
