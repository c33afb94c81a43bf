#!/usr/bin/env python3
"""A hostile local peer: what one misbehaving process does to a server's socket.

One program for every daemon's attack table, so that each test states the
attack (how many connections, what they send, whether they read) rather than
writing a peer of its own. Standard library only.

    hostile_peer.py TARGET [--connections N] [--send TEXT | --hex HEX]
                    [--then TEXT] [--repeat N] [--trickle SECONDS] [--no-read]
                    [--reopen] [--frame u8|u16le|u16be|u32le|u32be|u64le|u64be]
                    [--unfinished BYTES]

TARGET is unix:/path, abstract:name or tcp:host:port, or unixgram:/path
for a UNIX datagram socket (each "connection" is then a socket connected to
it, each message one datagram, and a socket the server's side refuses
counts as refused; --trickle does not apply). TEXT takes Python
escapes (\\x00, \\n); "{i}" in it becomes the connection's number (0, 1, ...
counting reopened ones on), "{pid}" this process's id, so each connection
can claim an identity of its own; "{n}" the message's number within its
connection (0, 1, ... for each repetition) as 8 decimal digits, so that
repeated messages differ while their length stays the same (a binary
message's length fields stay right).

  --connections N  connections to hold open (default 1)
  --send/--hex     bytes each connection sends once it is connected
  --then TEXT      bytes each connection sends once, when the server's first
                   answer has come (a websocket's frames after its 101);
                   until then the connection reads, also with --no-read
  --repeat N       send them N times per connection (default 1); 0 sends
                   them again and again for as long as the socket takes them
  --trickle S      send one byte every S seconds instead of all at once
  --no-read        never read what the server answers (the receive buffer is
                   made small so that the server's answers back up)
  --reopen         open a new connection for each one the server closes or
                   refuses, so that the places stay held
  --frame F        put each message's length before it (after "{i}" and
                   "{pid}" are put in, so identities of any length frame
                   right): an unsigned count of the message's bytes, 8, 16,
                   32 or 64 bits, little- (le) or big-endian (be)
  --unfinished B   after its messages, each connection begins one more,
                   framed as --frame says, announcing B bytes, and sends
                   all of them but the last: the server waits for the
                   rest of a request for as long as the peer stays (needs
                   --frame; not with --repeat 0, --trickle or unixgram)

Once every connection has been tried and its first message sent (all of it,
or as much as the socket took), it prints
    ready open=N refused=N closed=N sent=BYTES received=BYTES
and then goes on (reopening, flooding, trickling) until its standard input
ends or says "quit". A line "status" on standard input prints the same
figures again as "status ...". Connections the server closed count as
closed; a connection the server would not take counts as refused.
"""

import argparse
import codecs
import errno
import os
import select
import socket
import struct
import sys
import time

RETRY_SECONDS = 0.05
FRAMES = {"u8": "<B", "u16le": "<H", "u16be": ">H", "u32le": "<I", "u32be": ">I", "u64le": "<Q", "u64be": ">Q"}
# What an unfinished message is made of, sent a block at a time.
FILLER = b"x" * 65536
CONNECT_SECONDS = 2.0


def parse_target(text):
    """The family, address and socket type of a target."""
    kind, _, rest = text.partition(":")
    if kind == "unix" and rest:
        return socket.AF_UNIX, rest, socket.SOCK_STREAM
    if kind == "unixgram" and rest:
        return socket.AF_UNIX, rest, socket.SOCK_DGRAM
    if kind == "abstract" and rest:
        return socket.AF_UNIX, "\0" + rest, socket.SOCK_STREAM
    if kind == "tcp":
        host, _, port = rest.rpartition(":")
        if host and port.isdigit():
            family = socket.AF_INET6 if ":" in host.strip("[]") else socket.AF_INET
            return family, (host.strip("[]"), int(port)), socket.SOCK_STREAM
    raise SystemExit(f"hostile_peer: target {text!r} is not unix:PATH, unixgram:PATH, abstract:NAME or tcp:HOST:PORT")


class Connection:
    def __init__(self, number, sock, payload):
        self.number = number
        self.sock = sock
        self.connected = False
        self.started = time.monotonic()
        self.pending = bytearray(payload)
        self.first_sent = not payload
        # The socket stopped taking bytes before the first message was out:
        # as much as it took counts as sent.
        self.blocked = False
        self.trickle = bytearray()
        # Datagrams still to send after the pending one (-1: without end).
        self.datagrams_left = 0
        # Messages made so far (for "{n}" of an endless repetition).
        self.made = 0
        # --unfinished: begun once the messages are out; filler bytes still
        # to send after the pending ones.
        self.unfinished_begun = False
        self.filler_left = 0
        # Sent when the first answer comes (--then); None once sent.
        self.then = None


class Peer:
    def __init__(self, args):
        self.args = args
        self.family, self.address, self.kind = parse_target(args.target)
        self.datagrams = self.kind == socket.SOCK_DGRAM
        if args.hex is not None:
            self.template = bytes.fromhex(args.hex)
            self.substitute = False
            self.numbered = False
        else:
            self.template = codecs.escape_decode(args.send.encode())[0] if args.send else b""
            self.substitute = b"{i}" in self.template or b"{pid}" in self.template
            self.numbered = b"{n}" in self.template
        self.then_template = codecs.escape_decode(args.then.encode())[0] if args.then else b""
        self.poller = select.poll()
        self.connections = {}
        self.next_number = 0
        self.wanted = args.connections
        self.refused = 0
        self.closed = 0
        self.sent = 0
        self.received = 0
        self.next_retry = 0.0
        self.next_trickle = 0.0
        self.ready_said = False

    def message(self, number, count=0):
        text = self.template
        if self.substitute:
            text = text.replace(b"{i}", str(number).encode())
            text = text.replace(b"{pid}", str(os.getpid()).encode())
        if self.numbered:
            text = text.replace(b"{n}", b"%08d" % count)
        if self.args.frame:
            text = struct.pack(FRAMES[self.args.frame], len(text)) + text
        return text

    def then_message(self, number):
        text = self.then_template.replace(b"{i}", str(number).encode())
        return text.replace(b"{pid}", str(os.getpid()).encode())

    def payload(self, number):
        times = self.args.repeat if self.args.repeat > 0 else 1
        if not self.numbered:
            return self.message(number) * times
        return b"".join(self.message(number, count) for count in range(times))

    def events(self, connection):
        wanted = select.POLLRDHUP | select.POLLERR | select.POLLHUP
        if (not connection.connected or connection.pending or self.args.repeat == 0 or connection.datagrams_left
                or connection.filler_left):
            wanted |= select.POLLOUT
        if not self.args.no_read or connection.then is not None:
            wanted |= select.POLLIN
        return wanted

    def open_one(self):
        sock = socket.socket(self.family, self.kind)
        if self.args.no_read:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.setblocking(False)
        number = self.next_number
        self.next_number += 1
        try:
            sock.connect(self.address)
        except BlockingIOError as error:
            # A UNIX socket whose backlog is full answers EAGAIN: refused.
            if error.errno == errno.EAGAIN:
                sock.close()
                self.refused += 1
                return
        except OSError:
            sock.close()
            self.refused += 1
            return
        if self.datagrams:
            connection = Connection(number, sock, self.message(number))
            connection.datagrams_left = self.args.repeat - 1
        else:
            connection = Connection(number, sock, b"" if self.args.trickle else self.payload(number))
        if self.then_template:
            connection.then = self.then_message(number)
        if self.args.trickle:
            connection.trickle = bytearray(self.payload(number))
            connection.first_sent = not connection.trickle
        self.connections[sock.fileno()] = connection
        self.poller.register(sock, self.events(connection))

    def drop(self, connection, by_server):
        self.poller.unregister(connection.sock)
        del self.connections[connection.sock.fileno()]
        connection.sock.close()
        if by_server:
            self.closed += 1

    def send(self, connection):
        if self.datagrams:
            # One datagram per turn, as a stream connection sends one message.
            if not connection.pending and connection.datagrams_left != 0:
                connection.made += 1
                connection.pending = bytearray(self.message(connection.number, connection.made))
                if connection.datagrams_left > 0:
                    connection.datagrams_left -= 1
        elif not connection.pending and self.args.repeat == 0 and connection.first_sent:
            connection.made += 1
            connection.pending = bytearray(self.message(connection.number, connection.made))
        while connection.pending:
            try:
                count = connection.sock.send(connection.pending)
            except BlockingIOError:
                connection.blocked = True
                return True
            except OSError:
                self.drop(connection, True)
                return False
            self.sent += count
            # A datagram goes whole.
            del connection.pending[:count]
            if not connection.pending and connection.filler_left:
                connection.pending = bytearray(FILLER[:min(connection.filler_left, len(FILLER))])
                connection.filler_left -= len(connection.pending)
        connection.first_sent = True
        if self.args.unfinished and not connection.unfinished_begun:
            connection.unfinished_begun = True
            connection.pending = bytearray(struct.pack(FRAMES[self.args.frame], self.args.unfinished))
            connection.filler_left = max(self.args.unfinished - 1, 0)
            return self.send(connection)
        return True

    def on_event(self, fd, event):
        connection = self.connections.get(fd)
        if connection is None:
            return
        if not connection.connected:
            error = connection.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
            if error != 0:
                self.drop(connection, False)
                self.refused += 1
                return
            if event & select.POLLOUT:
                connection.connected = True
        if event & select.POLLIN:
            try:
                data = connection.sock.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.drop(connection, True)
                return
            self.received += len(data)
            if connection.then is not None:
                connection.pending += connection.then
                connection.then = None
        elif event & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
            self.drop(connection, True)
            return
        if connection.connected and event & select.POLLOUT:
            if not self.send(connection):
                return
        self.poller.modify(connection.sock, self.events(connection))

    def trickle(self, now):
        if not self.args.trickle or now < self.next_trickle:
            return
        self.next_trickle = now + self.args.trickle
        for connection in list(self.connections.values()):
            if connection.connected and connection.trickle:
                connection.pending = bytearray(connection.trickle[:1])
                del connection.trickle[:1]
                if self.send(connection):
                    connection.first_sent = not connection.trickle
                    self.poller.modify(connection.sock, self.events(connection))

    def expire_connects(self, now):
        for connection in list(self.connections.values()):
            if not connection.connected and now - connection.started > CONNECT_SECONDS:
                self.drop(connection, False)
                self.refused += 1

    def figures(self):
        return (f"open={sum(1 for c in self.connections.values() if c.connected)} refused={self.refused} "
                f"closed={self.closed} sent={self.sent} received={self.received}")

    def settled(self):
        if self.next_number < self.wanted:
            return False
        return all(c.connected and (c.first_sent or c.blocked or self.args.trickle)
                   for c in self.connections.values())

    def say(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def run(self):
        stdin = sys.stdin.fileno()
        os.set_blocking(stdin, False)
        self.poller.register(stdin, select.POLLIN | select.POLLHUP)
        pending_input = b""
        while True:
            now = time.monotonic()
            if self.next_number < self.wanted or (self.args.reopen and now >= self.next_retry):
                # Opening all at once would refuse most of them against a
                # small backlog; a few per turn let the server accept.
                for _ in range(64):
                    if len(self.connections) >= self.wanted:
                        break
                    if self.next_number >= self.wanted and not self.args.reopen:
                        break
                    before = self.refused
                    self.open_one()
                    if self.refused != before:
                        self.next_retry = now + RETRY_SECONDS
                        if self.next_number >= self.wanted:
                            break
            if not self.ready_said and self.settled():
                self.ready_said = True
                self.say("ready " + self.figures())
            self.trickle(now)
            self.expire_connects(now)
            for fd, event in self.poller.poll(20):
                if fd == stdin:
                    try:
                        chunk = os.read(stdin, 4096)
                    except BlockingIOError:
                        continue
                    if not chunk:
                        return
                    pending_input += chunk
                    while b"\n" in pending_input:
                        line, _, pending_input = pending_input.partition(b"\n")
                        command = line.strip().decode(errors="replace")
                        if command == "quit":
                            return
                        if command == "status":
                            self.say("status " + self.figures())
                    continue
                self.on_event(fd, event)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("target")
    parser.add_argument("--connections", type=int, default=1)
    group = parser.add_mutually_exclusive_group()
    group.add_argument("--send", default="")
    group.add_argument("--hex")
    parser.add_argument("--then", default="")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--trickle", type=float, default=0.0)
    parser.add_argument("--no-read", action="store_true")
    parser.add_argument("--reopen", action="store_true")
    parser.add_argument("--frame", choices=sorted(FRAMES))
    parser.add_argument("--unfinished", type=int, default=0)
    args = parser.parse_args()
    if args.unfinished and (not args.frame or args.repeat == 0 or args.trickle
                            or args.target.startswith("unixgram:")):
        parser.error("--unfinished needs --frame, and takes neither --repeat 0, --trickle nor unixgram")
    if args.unfinished and not 0 <= args.unfinished < 256 ** struct.calcsize(FRAMES[args.frame]):
        parser.error("--unfinished takes a count its --frame can carry")
    if args.connections < 0 or args.repeat < 0 or args.trickle < 0:
        parser.error("counts and intervals are not negative")
    if args.trickle and args.target.startswith("unixgram:"):
        parser.error("a datagram is not trickled")
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < args.connections + 16:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.connections + 64), hard))
    try:
        Peer(args).run()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
