#!/usr/bin/env python3
"""Sends one UDS request over DoIP to a running diagmand and prints its answer.

Usage: tools/uds_request.py [--host H] [--port P] [--tester 0x0E80] [--target 0x1001] BYTE...

    tools/uds_request.py 10 03      ->  50 03 00 32 01 f4
    tools/uds_request.py 3e 00      ->  7e 00

Activates routing for the tester address, sends the request as a diagnostic
message, skips the acknowledgement and any response pending (7F xx 78) and
prints the final answer as hex bytes. Exits 1 when the entity refuses or does
not answer within 5 seconds (a suppressed answer, such as that of 3e 80,
ends so too). Standard library only.
"""

import argparse
import socket
import struct
import sys

VERSION = b"\x02\xfd"


def frame(payload_type, payload):
    return VERSION + struct.pack(">HI", payload_type, len(payload)) + payload


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("connection closed by diagmand")
        data += chunk
    return data


def read_frame(sock):
    header = read_exact(sock, 8)
    payload_type, length = struct.unpack(">HI", header[2:8])
    return payload_type, read_exact(sock, length)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=13400)
    parser.add_argument("--tester", type=lambda v: int(v, 0), default=0x0E80)
    parser.add_argument("--target", type=lambda v: int(v, 0), default=0x1001)
    parser.add_argument("request", nargs="+", help="request bytes in hex, for example 22 f1 86")
    args = parser.parse_args()
    try:
        request = bytes(int(b, 16) for b in args.request)
    except ValueError:
        parser.error("request bytes must be hex, for example 10 03")

    try:
        with socket.create_connection((args.host, args.port), timeout=5) as sock:
            sock.sendall(frame(0x0005, struct.pack(">HB4x", args.tester, 0)))
            payload_type, payload = read_frame(sock)
            if payload_type != 0x0006 or len(payload) < 5 or payload[4] != 0x10:
                print(f"routing activation refused: {payload.hex(' ')}", file=sys.stderr)
                return 1
            sock.sendall(frame(0x8001, struct.pack(">HH", args.tester, args.target) + request))
            while True:
                payload_type, payload = read_frame(sock)
                if payload_type == 0x8003:
                    print(f"diagnostic message refused (code {payload[4]:#04x})", file=sys.stderr)
                    return 1
                if payload_type != 0x8001:
                    continue  # the acknowledgement, alive checks
                answer = payload[4:]
                if len(answer) == 3 and answer[0] == 0x7F and answer[2] == 0x78:
                    continue  # response pending
                print(answer.hex(" "))
                return 0
    except (OSError, ConnectionError) as error:
        print(f"no answer from {args.host}:{args.port}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
