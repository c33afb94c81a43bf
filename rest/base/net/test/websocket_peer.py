"""Outside peers of the websocket echo endpoint.

  websocket_peer.py library PORT  - the websockets library as client: text
      messages of 1 byte to 1 MiB echoed, with and without its
      permessage-deflate offer, and fragmented messages.
  websocket_peer.py raw PORT      - RFC 6455 cases from a plain socket: the
      server's answer (echo, pong, or the status of its close frame) per case.
  websocket_peer.py compressed PORT - the server's frames as they come, after
      a permessage-deflate offer: echoes up to the threshold (1400 bytes) go
      plain, longer ones compressed (RSV1 on the first frame only, fewer
      bytes, and the raw deflate data inflates to the message, RFC 7692).

Prints one line per check ("ok <name>" or "FAIL <name>: ...") and exits 1
when any check failed.
"""

import asyncio
import base64
import os
import socket
import struct
import sys
import zlib

failures = 0


def report(name, ok, detail=""):
    global failures
    if ok:
        print("ok", name, flush=True)
    else:
        failures += 1
        print("FAIL", name + ":", detail, flush=True)


SIZES = [1, 125, 126, 1023, 1024, 1025, 1400, 1401, 65535, 65536, 200000, 1 << 20]


def text_of(size, seed):
    # A pseudo-random block of 3000 letters, repeated: it compresses, and
    # only through matches further back than a 2^10 window reaches.
    state = seed * 7919 + 1
    unit = []
    for _ in range(3000):
        state = (state * 1103515245 + 12345) % (1 << 31)
        unit.append(chr(ord("a") + state % 26))
    unit = "".join(unit)
    return (unit * (size // len(unit) + 1))[:size]


async def library(port):
    import websockets

    for compression in (None, "deflate"):
        label = "deflate" if compression else "plain"
        async with websockets.connect(
            "ws://127.0.0.1:%d/echo" % port, compression=compression, max_size=None
        ) as ws:
            offered = ws.response_headers.get("Sec-WebSocket-Extensions", "")
            report(label + " negotiation", ("permessage-deflate" in offered) == bool(compression), offered)
            for i, size in enumerate(SIZES):
                message = text_of(size, i)
                await ws.send(message)
                answer = await asyncio.wait_for(ws.recv(), 30)
                report("%s echo %d" % (label, size), answer == message, "got %d bytes" % len(answer))
            parts = [text_of(700, 1), text_of(1, 2), text_of(5000, 3)]
            await ws.send(iter(parts))
            answer = await asyncio.wait_for(ws.recv(), 30)
            report(label + " fragmented", answer == "".join(parts), "got %d bytes" % len(answer))
            await ws.close(1000, "bye")
            report(label + " close", ws.close_code == 1000, "close code %s" % ws.close_code)


class Raw:
    def __init__(self, port, extensions=""):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        offer = "Sec-WebSocket-Extensions: %s\r\n" % extensions if extensions else ""
        self.sock.sendall(
            (
                "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n%s\r\n"
                % (port, key, offer)
            ).encode()
        )
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("no handshake answer")
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("handshake refused: %r" % head)
        self.head = head.decode("latin-1")

    def send(self, first, payload, masked=True, length=None):
        n = len(payload) if length is None else length
        mask_bit = 0x80 if masked else 0
        if n <= 125:
            head = struct.pack("!BB", first, mask_bit | n)
        elif n <= 0xFFFF:
            head = struct.pack("!BBH", first, mask_bit | 126, n)
        else:
            head = struct.pack("!BBQ", first, mask_bit | 127, n)
        if masked:
            key = os.urandom(4)
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
            head += key
        self.sock.sendall(head + payload)

    def exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("closed after %d of %d bytes" % (len(data), n))
            data += chunk
        return data

    def frame(self):
        """(first byte, masked, payload) of the next frame from the server."""
        first, second = self.exact(2)
        n = second & 0x7F
        if n == 126:
            n = struct.unpack("!H", self.exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self.exact(8))[0]
        if second & 0x80:
            key = self.exact(4)
            payload = bytes(b ^ key[i % 4] for i, b in enumerate(self.exact(n)))
        else:
            payload = self.exact(n)
        return first, bool(second & 0x80), payload

    def close_status(self):
        """Status of the server's close frame (None for an empty one), after
        any data frames it sent first."""
        while True:
            first, masked, payload = self.frame()
            if first & 0x0F == 0x8:
                return (struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None), masked


def raw(port):
    def protocol_error(name, frames):
        try:
            r = Raw(port)
            for args in frames:
                r.send(*args)
            status, masked = r.close_status()
            report(name, status == 1002 and not masked, "status %s masked %s" % (status, masked))
        except Exception as e:  # noqa: BLE001 - a report, not a crash
            report(name, False, repr(e))

    protocol_error("reserved bit 2", [(0xA1, b"x")])
    protocol_error("reserved bit 3", [(0x91, b"x")])
    protocol_error("reserved bit 1 without deflate", [(0xC1, b"x")])
    for opcode in (0x3, 0x7, 0xB, 0xF):
        protocol_error("opcode %x" % opcode, [(0x80 | opcode, b"x")])
    protocol_error("ping of 126 bytes", [(0x89, b"p" * 126)])
    protocol_error("fragmented ping", [(0x09, b"p")])
    protocol_error("unmasked frame", [(0x81, b"x", False)])
    protocol_error("continuation first", [(0x80, b"x")])
    protocol_error("text inside fragments", [(0x01, b"a"), (0x81, b"b")])
    protocol_error("close of one byte", [(0x88, b"x")])
    for code in (0, 999, 1004, 1005, 1006, 1015, 2999, 5000):
        protocol_error("close code %d" % code, [(0x88, struct.pack("!H", code))])

    try:
        r = Raw(port)
        r.send(0x01, b"frag")
        r.send(0x89, b"hello")
        r.send(0x80, b"ment")
        first, masked, pong = r.frame()
        report("ping inside fragments answered", first == 0x8A and pong == b"hello" and not masked, repr((first, pong)))
        first, masked, echo = r.frame()
        report("fragments echoed after the ping", first == 0x81 and echo == b"fragment" and not masked, repr((first, echo)))
        big = b"z" * 5000
        r.send(0x81, big)
        echo = b""
        while True:
            # The server splits its own frames by its outgoing frame size.
            first, masked, payload = r.frame()
            echo += payload
            if first & 0x80:
                break
        report("client frame over 1 KiB accepted", echo == big, "got %d bytes" % len(echo))
        # A pong nobody asked for is dropped; a binary message is delivered
        # like a text one.
        r.send(0x8A, b"ping")
        r.send(0x82, b"bin")
        first, masked, echo = r.frame()
        report("unasked pong dropped and binary delivered", echo == b"bin" and not masked, repr((first, echo)))
        r.send(0x88, struct.pack("!H", 1000) + b"done")
        status, masked = r.close_status()
        report("close 1000 echoed", status == 1000 and not masked, "status %s" % status)
    except Exception as e:  # noqa: BLE001
        report("fragments and ping", False, repr(e))

    try:
        r = Raw(port)
        r.send(0x88, b"")
        status, masked = r.close_status()
        report("empty close answered empty", status is None, "status %s" % status)
    except Exception as e:  # noqa: BLE001
        report("empty close answered empty", False, repr(e))


def compressed(port):
    try:
        r = Raw(port, "permessage-deflate")
        report("deflate agreed", "permessage-deflate" in r.head.lower(), r.head)
        # One inflater for the connection: the server keeps its context
        # from message to message unless it agreed otherwise.
        inflater = zlib.decompressobj(-15)
        for size, due in ((1400, False), (1401, True), (65536, True), (1400, False)):
            message = text_of(size, size).encode()
            r.send(0x81, message)
            frames = []
            while True:
                first, masked, payload = r.frame()
                frames.append((first, payload))
                if first & 0x80:
                    break
            rsv1 = [bool(first & 0x40) for first, _ in frames]
            data = b"".join(payload for _, payload in frames)
            name = "%d bytes %s" % (size, "compressed" if due else "plain")
            if not due:
                report(name, rsv1 == [False] * len(frames) and data == message,
                       "rsv1 %s, %d bytes" % (rsv1, len(data)))
                continue
            report(name + ": rsv1 on the first frame only", rsv1 == [True] + [False] * (len(frames) - 1), repr(rsv1))
            report(name + ": fewer bytes", len(data) < size, "%d bytes" % len(data))
            try:
                inflated = inflater.decompress(data + b"\x00\x00\xff\xff")
            except zlib.error as e:
                inflated = repr(e).encode()
            report(name + ": inflates to the message", inflated == message, "%d bytes" % len(inflated))
    except Exception as e:  # noqa: BLE001
        report("compressed echoes", False, repr(e))


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "library":
        asyncio.run(library(port))
    elif mode == "compressed":
        compressed(port)
    else:
        raw(port)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
