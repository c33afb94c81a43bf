#!/usr/bin/env python3
"""Sends UDS requests over DoIP to a running diagmand and prints its answers.

Usage: tools/uds_request.py [--host H] [--port P] [--tester 0x0E80] [--target 0x1001] [BYTE...]

    tools/uds_request.py 10 03      ->  50 03 00 32 01 f4
    tools/uds_request.py 3e 00      ->  7e 00

With request bytes on the command line, sends that one request. Without,
reads requests from standard input, one a line (blank lines and lines
starting with # are skipped), and sends them in order over one connection,
so they share one conversation with diagmand: a session entered by 10 03,
and a security level unlocked in it, last for the following lines. While it
waits for the next line it sends tester present (3E 80, no answer) every 2
seconds, as a tester does, so that a session other than the default one does
not end after 5 seconds of silence (S3) while the key is worked out.

For each request: activates routing for the tester address once, sends the
request as a diagnostic message, skips the acknowledgement and any response
pending (7F xx 78), answers alive checks and prints the final answer as hex
bytes. A request that is refused or not answered within 5 seconds (a
suppressed answer, such as that of 3e 80, ends so too) is reported on
standard error; the exit status is then 1. Standard library only.
"""

import argparse
import select
import socket
import struct
import sys

VERSION = b"\x02\xfd"
ROUTING_ACTIVATION_REQUEST = 0x0005
ROUTING_ACTIVATION_RESPONSE = 0x0006
ALIVE_CHECK_REQUEST = 0x0007
ALIVE_CHECK_RESPONSE = 0x0008
DIAGNOSTIC_MESSAGE = 0x8001
DIAGNOSTIC_MESSAGE_NACK = 0x8003


class Refused(Exception):
    pass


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


def parse_request(words):
    """The request bytes of hex words, or None when a word is not hex."""
    try:
        request = bytes(int(b, 16) for b in words)
    except ValueError:
        return None
    return request or None


def activate(sock, tester):
    sock.sendall(frame(ROUTING_ACTIVATION_REQUEST, struct.pack(">HB4x", tester, 0)))
    payload_type, payload = read_frame(sock)
    if payload_type != ROUTING_ACTIVATION_RESPONSE or len(payload) < 5 or payload[4] != 0x10:
        raise Refused(f"routing activation refused: {payload.hex(' ')}")


def exchange(sock, tester, target, request):
    """The final answer to `request` (its UDS bytes)."""
    sock.sendall(frame(DIAGNOSTIC_MESSAGE, struct.pack(">HH", tester, target) + request))
    while True:
        payload_type, payload = read_frame(sock)
        if payload_type == DIAGNOSTIC_MESSAGE_NACK:
            raise Refused(f"diagnostic message refused (code {payload[4]:#04x})")
        if payload_type == ALIVE_CHECK_REQUEST:
            sock.sendall(frame(ALIVE_CHECK_RESPONSE, struct.pack(">H", tester)))
            continue
        if payload_type != DIAGNOSTIC_MESSAGE:
            continue  # the acknowledgement
        answer = payload[4:]
        if len(answer) == 3 and answer[0] == 0x7F and answer[2] == 0x78:
            continue  # response pending
        return answer


KEEP_ALIVE_SECONDS = 2
TESTER_PRESENT_SUPPRESSED = b"\x3e\x80"


def requests_from_stdin(keep_alive):
    prompt = sys.stdin.isatty()
    while True:
        if prompt:
            print("> ", end="", file=sys.stderr, flush=True)
        while not select.select([sys.stdin], [], [], KEEP_ALIVE_SECONDS)[0]:
            keep_alive()
        line = sys.stdin.readline()
        if not line:
            return
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        request = parse_request(words)
        if request is None:
            print(f"not a request (hex bytes, for example 22 f1 90): {line.strip()}", file=sys.stderr)
            continue
        yield request


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=13400)
    parser.add_argument("--tester", type=lambda v: int(v, 0), default=0x0E80)
    parser.add_argument("--target", type=lambda v: int(v, 0), default=0x1001)
    parser.add_argument("request", nargs="*", help="request bytes in hex, for example 22 f1 86")
    args = parser.parse_args()
    if args.request:
        request = parse_request(args.request)
        if request is None:
            parser.error("request bytes must be hex, for example 10 03")
        requests = [request]

    status = 0
    try:
        with socket.create_connection((args.host, args.port), timeout=5) as sock:
            activate(sock, args.tester)
            if not args.request:
                # No answer comes; the acknowledgement is skipped by the
                # next exchange.
                requests = requests_from_stdin(lambda: sock.sendall(frame(
                    DIAGNOSTIC_MESSAGE, struct.pack(">HH", args.tester, args.target) + TESTER_PRESENT_SUPPRESSED)))
            for request in requests:
                try:
                    answer = exchange(sock, args.tester, args.target, request)
                except Refused as refusal:
                    print(refusal, file=sys.stderr)
                    status = 1
                    continue
                except socket.timeout:
                    print(f"no answer to {request.hex(' ')} within 5 seconds", file=sys.stderr)
                    status = 1
                    continue
                print(answer.hex(" "), flush=True)
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 1
    except (OSError, ConnectionError) as error:
        print(f"no answer from {args.host}:{args.port}: {error}", file=sys.stderr)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
