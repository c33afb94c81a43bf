"""The server loop the policy stand-ins share.

Each stand-in gives its description, its default socket path, how to read
its rule file and how to serve one connection; this module does the rest:
the command line (--socket, --rules, --user), a UNIX stream socket that any
local user may connect to, the switch to --user before listening (clients
see the user that called listen()), "ready" on standard output, a thread per
connection, and the socket's removal on SIGTERM.

One local process must not take the server from the others (the tests and
tools/run share it): it holds at most MAX_PER_PROCESS connections, one user
MAX_PER_USER, all together MAX_CONNECTIONS (told apart by SO_PEERCRED). A
connection past its peer's share is closed at once; what a client holds is
never taken from it. Each refused process is named once. A connection may
sit idle as long as it likes (the clients keep theirs between requests), and
a peer that trickles or never reads holds only its own places' threads.
"""

import argparse
import os
import pwd
import signal
import socket
import struct
import sys
import threading
import time

MAX_CONNECTIONS = 128
MAX_PER_USER = 64
MAX_PER_PROCESS = 16
# Processes named as refused, at most (each once).
MAX_NAMED = 64

_output_lock = threading.Lock()


def say(line):
    """Prints one line at once, whichever thread calls."""
    with _output_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Closed(Exception):
    """The client closed the connection in the middle of a message."""


def read_exactly(connection, count):
    """Exactly `count` bytes; Closed when the connection ends first."""
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise Closed()
        data += chunk
    return data


def _listen(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    os.chmod(path, 0o666)
    return listener


class _Places:
    """The connections held, per process, per user and in all."""

    def __init__(self):
        self._lock = threading.Lock()
        self._total = 0
        self._by_user = {}
        self._by_process = {}
        self._named = set()

    def take(self, uid, pid):
        """True when the peer may hold one more; False names it (once)."""
        with self._lock:
            if (self._total < MAX_CONNECTIONS and self._by_user.get(uid, 0) < MAX_PER_USER
                    and self._by_process.get((uid, pid), 0) < MAX_PER_PROCESS):
                self._total += 1
                self._by_user[uid] = self._by_user.get(uid, 0) + 1
                self._by_process[(uid, pid)] = self._by_process.get((uid, pid), 0) + 1
                return True
            first = (uid, pid) not in self._named and len(self._named) < MAX_NAMED
            if first:
                self._named.add((uid, pid))
        if first:
            say("refused: process %d of user %d holds its share of connections" % (pid, uid))
        return False

    def give_back(self, uid, pid):
        with self._lock:
            self._total -= 1
            for table, key in ((self._by_user, uid), (self._by_process, (uid, pid))):
                table[key] -= 1
                if table[key] == 0:
                    del table[key]


def _peer(connection):
    """(uid, pid) of the process behind the connection."""
    pid, uid, _ = struct.unpack("3i", connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                           struct.calcsize("3i")))
    return uid, pid


def _serve_held(serve, connection, rules, places, peer):
    try:
        serve(connection, rules)
    finally:
        connection.close()
        places.give_back(*peer)


def _become(entry):
    os.setgroups([])
    os.setgid(entry.pw_gid)
    os.setuid(entry.pw_uid)


def run(description, default_socket, parse_rules, serve, rules_help="rule file"):
    """Serves until SIGTERM: serve(connection, rules) on a thread per client."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--socket", default=default_socket)
    parser.add_argument("--rules", help=rules_help)
    parser.add_argument("--user", help="run as this user from before listening")
    arguments = parser.parse_args()

    try:
        rules = parse_rules(arguments.rules) if arguments.rules else []
    except (OSError, ValueError) as error:
        raise SystemExit("%s: cannot read rules: %s" % (parser.prog, error))
    user = None
    if arguments.user:
        try:
            user = pwd.getpwnam(arguments.user)
        except KeyError:
            raise SystemExit("%s: no such user: %s" % (parser.prog, arguments.user))
    try:
        listener = _listen(arguments.socket)
    except OSError as error:
        raise SystemExit("%s: cannot listen on %s: %s" % (parser.prog, arguments.socket, error))
    try:
        if user:
            _become(user)
        listener.listen(64)
        say("ready")
        places = _Places()
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                # Out of descriptors or memory for a moment: the clients
                # being served go on, and so does the listener.
                time.sleep(0.05)
                continue
            try:
                peer = _peer(connection)
            except OSError:
                connection.close()
                continue
            if not places.take(*peer):
                connection.close()
                continue
            threading.Thread(target=_serve_held, args=(serve, connection, rules, places, peer), daemon=True).start()
    except KeyboardInterrupt:
        pass
    finally:
        listener.close()
        try:
            os.unlink(arguments.socket)
        except OSError:
            pass
