#!/usr/bin/env python3
"""A hostile local peer: what one misbehaving process does to a server's socket.

One program for every daemon's attack table, so that each test states the
attack (how many connections, what they send, whether they read) rather than
writing a peer of its own. Standard library only.

    hostile_peer.py TARGET [--connections N] [--send TEXT | --hex HEX]
                    [--then TEXT] [--repeat N] [--trickle SECONDS] [--no-read]
                    [--reopen] [--churn] [--frame u8|u16le|u16be|u32le|u32be|u64le|u64be]
                    [--unfinished BYTES] [--processes N]
                    [--users UID[:GID][,UID[:GID]...]] [--groups GID[,GID...]]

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
  --churn          each connection closes itself once its messages are out
                   (at once when it has none to send) and a new one opens
                   in its place, again and again: processes that connect
                   and go; the server's side counts nothing as closed by
                   it, "churned" counts the connections that went this way
  --frame F        put each message's length before it (after "{i}" and
                   "{pid}" are put in, so identities of any length frame
                   right): an unsigned count of the message's bytes, 8, 16,
                   32 or 64 bits, little- (le) or big-endian (be)
  --unfinished B   after its messages, each connection begins one more,
                   framed as --frame says, announcing B bytes, and sends
                   all of them but the last: the server waits for the
                   rest of a request for as long as the peer stays (needs
                   --frame; not with --repeat 0, --trickle or unixgram)
  --processes N    N processes each make the whole attack (--connections
                   each); the figures are their sums
  --users U:G,...  the processes run as these users in turn (a uid, and a
                   primary gid, by default the uid's own number); they
                   drop root's privileges after the fork, so the script
                   need not be readable by them (needs root)
  --groups G,...   the supplementary groups of those users (a server's
                   socket group); none by default

Once each connection it was asked for has been tried once (connected and
its first message sent, all of it or as much as the socket took; refused;
or closed by the server), it prints
    ready open=N refused=N closed=N sent=BYTES received=BYTES churned=N
and then goes on (reopening, flooding, trickling) until its standard input
ends or says "quit". Replacements opened for closed or refused connections
are not waited for: a server at its bound closes or refuses them for as
long as the attack lasts. A line "status" on standard input prints the
same figures again as "status ...". Connections the server closed count as
closed; a connection the server would not take counts as refused.
"""

import argparse
import codecs
import ctypes
import errno
import os
import select
import signal
import socket
import struct
import sys
import time

RETRY_SECONDS = 0.05
FRAMES = {"u8": "<B", "u16le": "<H", "u16be": ">H", "u32le": "<I", "u32be": ">I", "u64le": "<Q", "u64be": ">Q"}
# What an unfinished message is made of, sent a block at a time.
FILLER = b"x" * 65536
CONNECT_SECONDS = 2.0


def commands(pending, chunk):
    """The whole lines of standard input so far, and what is left of it."""
    pending += chunk
    lines = []
    while b"\n" in pending:
        line, _, pending = pending.partition(b"\n")
        lines.append(line.strip().decode(errors="replace"))
    return lines, pending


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
        # One of the connections asked for, whose outcome the ready line
        # waits for (not a replacement), and whether it has one yet.
        self.initial = False
        self.settled = False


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
        self.churned = 0
        self.sent = 0
        self.received = 0
        self.next_retry = 0.0
        self.next_trickle = 0.0
        self.ready_said = False
        # Connections asked for whose first try has an outcome.
        self.initial_settled = 0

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
        initial = number < self.wanted
        try:
            sock.connect(self.address)
        except BlockingIOError as error:
            # A UNIX socket whose backlog is full answers EAGAIN: refused.
            if error.errno == errno.EAGAIN:
                sock.close()
                self.refused += 1
                self.initial_settled += initial
                return
        except OSError:
            sock.close()
            self.refused += 1
            self.initial_settled += initial
            return
        if self.datagrams:
            connection = Connection(number, sock, self.message(number))
            connection.datagrams_left = self.args.repeat - 1
        else:
            connection = Connection(number, sock, b"" if self.args.trickle else self.payload(number))
        connection.initial = initial
        if self.then_template:
            connection.then = self.then_message(number)
        if self.args.trickle:
            connection.trickle = bytearray(self.payload(number))
            connection.first_sent = not connection.trickle
        self.connections[sock.fileno()] = connection
        self.poller.register(sock, self.events(connection))

    def settle(self, connection):
        if connection.initial and not connection.settled:
            connection.settled = True
            self.initial_settled += 1

    def drop(self, connection, by_server):
        self.poller.unregister(connection.sock)
        del self.connections[connection.sock.fileno()]
        connection.sock.close()
        self.settle(connection)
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
        if self.args.churn and connection.connected and connection.first_sent and not connection.pending:
            self.drop(connection, False)
            self.churned += 1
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
                f"closed={self.closed} sent={self.sent} received={self.received} churned={self.churned}")

    def settled(self):
        """Whether every connection asked for has had its first try."""
        if self.next_number < self.wanted:
            return False
        for c in self.connections.values():
            if c.connected and (c.first_sent or c.blocked or self.args.trickle):
                self.settle(c)
        return self.initial_settled >= self.wanted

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
            again = self.args.reopen or self.args.churn
            if self.next_number < self.wanted or (again and now >= self.next_retry):
                # Opening all at once would refuse most of them against a
                # small backlog; a few per turn let the server accept.
                for _ in range(64):
                    if len(self.connections) >= self.wanted:
                        break
                    if self.next_number >= self.wanted and not again:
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
                    lines, pending_input = commands(pending_input, chunk)
                    for command in lines:
                        if command == "quit":
                            return
                        if command == "status":
                            self.say("status " + self.figures())
                    continue
                self.on_event(fd, event)


FIGURE_NAMES = ("open", "refused", "closed", "sent", "received", "churned")
# How long a worker may take to answer "status".
STATUS_SECONDS = 30.0


def parse_users(text):
    """[(uid, gid)] of "UID[:GID],..."."""
    users = []
    for item in filter(None, text.split(",")):
        uid, _, gid = item.partition(":")
        users.append((int(uid), int(gid) if gid else int(uid)))
    return users


def end_with(parent):
    """Makes this process end when `parent`, the process that forked it,
    does: the test that started the attack may abort, and the attack must
    not outlive it. A fork does not inherit the parent-death signal and a
    change of user clears it, so each process of the attack asks for it
    itself, once it runs as its user; a parent already gone never sends it.
    The modules it needs are imported while the script still runs as root:
    another user may not read where they are."""
    pr_set_pdeathsig = 1
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(pr_set_pdeathsig, int(signal.SIGKILL), 0, 0, 0) != 0 or os.getppid() != parent:
        os._exit(2)


class Worker:
    """One process of the attack, run as its user, spoken to over pipes."""

    def __init__(self, args, user, groups, others):
        to_worker = os.pipe()
        from_worker = os.pipe()
        parent = os.getpid()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                for worker in others:
                    os.close(worker.stdin)
                    os.close(worker.stdout)
                os.dup2(to_worker[0], 0)
                os.dup2(from_worker[1], 1)
                for fd in (*to_worker, *from_worker):
                    os.close(fd)
                if user is not None:
                    os.setgroups(groups)
                    os.setgid(user[1])
                    os.setuid(user[0])
                end_with(parent)
                Peer(args).run()
            except KeyboardInterrupt:
                pass
            except BaseException as error:
                sys.stderr.write(f"hostile_peer: process {os.getpid()}: {error}\n")
                sys.stderr.flush()
                os._exit(2)
            sys.stdout.flush()
            os._exit(0)
        os.close(to_worker[0])
        os.close(from_worker[1])
        self.stdin = to_worker[1]
        self.stdout = from_worker[0]
        self.buffer = b""
        self.ready = None
        self.ended = False

    def lines(self):
        """Reads what is there; the complete lines."""
        try:
            chunk = os.read(self.stdout, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            self.ended = True
            return []
        self.buffer += chunk
        *lines, self.buffer = self.buffer.split(b"\n")
        return [line.decode(errors="replace") for line in lines]

    def tell(self, text):
        try:
            os.write(self.stdin, text.encode())
            return True
        except OSError:
            return False


def figures_of(line):
    """The numbers of a "ready ..." or "status ..." line."""
    values = dict(word.split("=", 1) for word in line.split()[1:] if "=" in word)
    return [int(values.get(name, 0)) for name in FIGURE_NAMES]


def summed(lines):
    totals = [0] * len(FIGURE_NAMES)
    for line in lines:
        totals = [a + b for a, b in zip(totals, figures_of(line))]
    return " ".join(f"{name}={value}" for name, value in zip(FIGURE_NAMES, totals))


class Workers:
    """--processes and --users: the coordinator of the attack's processes,
    which answers the test for all of them with their sums."""

    def __init__(self, args):
        users = parse_users(args.users) if args.users else []
        groups = [int(g) for g in filter(None, args.groups.split(","))] if args.groups else []
        if users and os.geteuid() != 0:
            raise SystemExit("hostile_peer: --users needs root")
        self.workers = []
        for number in range(args.processes):
            user = users[number % len(users)] if users else None
            self.workers.append(Worker(args, user, groups, self.workers))

    def say(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def ended(self):
        for worker in self.workers:
            if worker.ended:
                return True
        return False

    def wait_lines(self, word, deadline):
        """The next line starting with `word` of every worker; None when one
        ended or the time ran out first."""
        answers = {}
        while len(answers) < len(self.workers):
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            waiting = [w for w in self.workers if w not in answers]
            ready, _, _ = select.select([w.stdout for w in waiting], [], [], left)
            for worker in waiting:
                if worker.stdout not in ready:
                    continue
                for line in worker.lines():
                    if line.startswith(word) and worker not in answers:
                        answers[worker] = line
                if worker.ended and worker not in answers:
                    return None
        return [answers[w] for w in self.workers]

    def run(self):
        stdin = sys.stdin.fileno()
        ready = self.wait_lines("ready ", None)
        if ready is None:
            raise SystemExit("hostile_peer: a process of the attack ended before it was ready")
        self.say("ready " + summed(ready))
        pending = b""
        while True:
            chunk = os.read(stdin, 4096)
            if not chunk:
                return
            lines, pending = commands(pending, chunk)
            for command in lines:
                if command == "quit":
                    return
                if command == "status":
                    for worker in self.workers:
                        worker.tell("status\n")
                    answers = self.wait_lines("status ", time.monotonic() + STATUS_SECONDS)
                    if answers is None:
                        raise SystemExit("hostile_peer: a process of the attack did not answer")
                    self.say("status " + summed(answers))

    def stop(self):
        for worker in self.workers:
            os.close(worker.stdin)
        deadline = time.monotonic() + 5
        for worker in self.workers:
            while time.monotonic() < deadline:
                pid, _ = os.waitpid(worker.pid, os.WNOHANG)
                if pid != 0:
                    break
                time.sleep(0.01)
            else:
                try:
                    os.kill(worker.pid, 9)
                    os.waitpid(worker.pid, 0)
                except OSError:
                    pass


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
    parser.add_argument("--churn", action="store_true")
    parser.add_argument("--frame", choices=sorted(FRAMES))
    parser.add_argument("--unfinished", type=int, default=0)
    parser.add_argument("--processes", type=int, default=1)
    parser.add_argument("--users", default="")
    parser.add_argument("--groups", default="")
    args = parser.parse_args()
    if args.unfinished and (not args.frame or args.repeat == 0 or args.trickle
                            or args.target.startswith("unixgram:")):
        parser.error("--unfinished needs --frame, and takes neither --repeat 0, --trickle nor unixgram")
    if args.unfinished and not 0 <= args.unfinished < 256 ** struct.calcsize(FRAMES[args.frame]):
        parser.error("--unfinished takes a count its --frame can carry")
    if args.processes < 1:
        parser.error("--processes takes at least 1")
    try:
        parse_users(args.users)
        [int(g) for g in filter(None, args.groups.split(","))]
    except ValueError:
        parser.error("--users takes UID[:GID],... and --groups GID,...")
    if args.connections < 0 or args.repeat < 0 or args.trickle < 0:
        parser.error("counts and intervals are not negative")
    if args.churn and (args.repeat == 0 or args.unfinished or args.trickle):
        parser.error("--churn takes neither --repeat 0, --unfinished nor --trickle: its connections go once their messages are out")
    if args.trickle and args.target.startswith("unixgram:"):
        parser.error("a datagram is not trickled")
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < args.connections + 16:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, args.connections + 64), hard))
    if args.processes == 1 and not args.users:
        try:
            Peer(args).run()
        except KeyboardInterrupt:
            pass
        return
    workers = Workers(args)
    try:
        workers.run()
    except KeyboardInterrupt:
        pass
    finally:
        workers.stop()


if __name__ == "__main__":
    main()
