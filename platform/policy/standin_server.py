"""The server loop the policy stand-ins share.

Each stand-in gives its description, its default socket path, how to read
its rule file and how to serve one connection; this module does the rest:
the command line (--socket, --rules, --user), a UNIX stream socket that any
local user may connect to, the switch to --user before listening (clients
see the user that called listen()), "ready" on standard output, a thread per
connection, and the socket's removal on SIGTERM.

One local process must not take the server from the others (the tests and
tools/run share it): it holds at most MAX_PER_PROCESS connections, one user
MAX_PER_USER, all together MAX_CONNECTIONS (told apart by SO_PEERCRED),
counted by the platform's one accounting (platform/peers, its C functions
loaded with ctypes from --peers-library or NX_PLK_PEERS_LIBRARY; the
launchers the build makes beside the stand-ins give it). A connection past
its process's share is closed at once. When its user's share is full, the
longest-idle connection (the longest without a byte from its client) of
that user's process holding the most, at least two more than the
newcomer's process, makes room for it; when all places are taken, the
longest-idle connection of the user holding the most, at least two more
than the newcomer's user; when none may go, the newcomer is closed. A
place is freed once its connection's thread reads the close; before a
newcomer is refused, the connections holding the share it found full are
asked without waiting, and the places of those whose clients went are
given back at once (their threads still close them), so that a client
that closes and connects again at once is not refused for holders that
are gone. Refusals are named once per process and per user. A
connection may otherwise sit idle as long as it likes (the clients keep
theirs between requests), and a peer that trickles or never reads holds
only its own places' threads.
"""

import argparse
import ctypes
import os
import pwd
import select
import signal
import socket
import struct
import sys
import threading
import time

MAX_CONNECTIONS = 128
# Half of all, not a quarter: tests and tools/run run every client as root.
MAX_PER_USER = 64
MAX_PER_PROCESS = 16
PEERS_LIBRARY_VARIABLE = "NX_PLK_PEERS_LIBRARY"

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
    """The connections held, in the platform's one accounting."""

    USER_FULL = 2
    REFUSALS = {1: "holds its share of %d connections" % MAX_PER_PROCESS,
                2: "is of a user holding its share of %d connections" % MAX_PER_USER,
                3: "finds all %d connections taken" % MAX_CONNECTIONS}

    def __init__(self, library):
        c = ctypes.CDLL(library)
        c.oz_plk_peers_table_new.restype = ctypes.c_void_p
        c.oz_plk_peers_table_new.argtypes = [ctypes.c_size_t] * 3
        c.oz_plk_peers_take.restype = ctypes.c_void_p
        c.oz_plk_peers_take.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int32,
                                        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_uint64), ctypes.POINTER(ctypes.c_int),
                                        ctypes.POINTER(ctypes.c_int)]
        c.oz_plk_peers_on_evict.argtypes = [ctypes.c_void_p, ctypes.c_uint64]
        c.oz_plk_peers_touch.argtypes = [ctypes.c_void_p]
        c.oz_plk_peers_give_back.argtypes = [ctypes.c_void_p]
        self._c = c
        self._table = c.oz_plk_peers_table_new(MAX_CONNECTIONS, MAX_PER_USER, MAX_PER_PROCESS)
        if not self._table:
            raise MemoryError("no table of places")
        # The open connections by their places' tags, with their peers and
        # places; a connection is shut down or closed only under this lock,
        # so never once its descriptor went to another. A place given back
        # early (its client went) leaves its entry's place None: its thread
        # then only closes the connection.
        self._lock = threading.Lock()
        self._open = {}
        self._next_tag = 1

    def _take(self, uid, pid, refusal, first, evicted, evicted_first, evicted_at):
        return self._c.oz_plk_peers_take(self._table, uid, pid, ctypes.byref(refusal), ctypes.byref(first),
                                         ctypes.byref(evicted), ctypes.byref(evicted_first),
                                         ctypes.byref(evicted_at))

    def _give_back_gone(self, uid, pid, refusal):
        """Gives back at once the places, of the share `refusal` found full,
        whose clients closed or reset their connections (what the kernel
        knows now, without waiting); how many."""
        gone = 0
        with self._lock:
            holders = [(tag, entry) for tag, entry in self._open.items() if entry[2] is not None and
                       (refusal == 3 or (entry[1][0] == uid and (refusal == 2 or entry[1][1] == pid)))]
            if not holders:
                return 0
            asked = select.poll()
            by_descriptor = {}
            for tag, entry in holders:
                asked.register(entry[0].fileno(), select.POLLIN | select.POLLRDHUP)
                by_descriptor[entry[0].fileno()] = tag
            for descriptor, events in asked.poll(0):
                if events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
                    tag = by_descriptor[descriptor]
                    connection, peer, place = self._open[tag]
                    self._open[tag] = (connection, peer, None)
                    self._c.oz_plk_peers_give_back(place)
                    gone += 1
        return gone

    def take(self, uid, pid, connection):
        """The place of a new connection, or None when it is refused."""
        refusal, first, evicted, evicted_first = ctypes.c_int(), ctypes.c_int(), ctypes.c_uint64(), ctypes.c_int()
        evicted_at = ctypes.c_int()
        place = self._take(uid, pid, refusal, first, evicted, evicted_first, evicted_at)
        if not place:
            # Again in any case: a holder's thread may have given its place
            # back meanwhile. The refusal is told if either take says so.
            told = first.value
            self._give_back_gone(uid, pid, refusal.value)
            place = self._take(uid, pid, refusal, first, evicted, evicted_first, evicted_at)
            first.value = first.value or told
        if not place:
            if first.value:
                say("refused: process %d of user %d %s" % (pid, uid, self.REFUSALS.get(refusal.value, "")))
            return None
        with self._lock:
            victim = self._open.get(evicted.value) if evicted.value else None
            if victim is not None:
                # Its thread sees the end, closes it and gives its place back.
                try:
                    victim[0].shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            tag = self._next_tag
            self._next_tag += 1
            self._open[tag] = (connection, (uid, pid), place)
        if victim is not None and evicted_first.value:
            if evicted_at.value == self.USER_FULL:
                say("closed the longest-idle connection of the process of user %d holding the most, for its "
                    "process %d" % (uid, pid))
            else:
                say("closed the longest-idle connection of a user holding more, for a client of user %d" % uid)
        self._c.oz_plk_peers_on_evict(place, tag)
        return place, tag

    def touch(self, held):
        # Under the lock: a place given back early is gone.
        with self._lock:
            if self._open[held[1]][2] is not None:
                self._c.oz_plk_peers_touch(held[0])

    def give_back(self, held, connection):
        # In one step with the entry's removal: a newcomer refused between
        # the two would find neither the holder nor its room.
        with self._lock:
            place = self._open.pop(held[1])[2]
            connection.close()
            if place is not None:
                self._c.oz_plk_peers_give_back(place)


class _Touching:
    """A connection whose every read that brings bytes marks it in use. Its
    end (a `with` block) leaves the close to the loop, which closes it under
    the lock its shutdowns take."""

    def __init__(self, connection, touch):
        self._connection = connection
        self._touch = touch

    def __enter__(self):
        return self

    def __exit__(self, *_):
        return False

    def recv(self, *args):
        data = self._connection.recv(*args)
        if data:
            self._touch()
        return data

    def __getattr__(self, name):
        return getattr(self._connection, name)


def _peer(connection):
    """(uid, pid) of the process behind the connection."""
    pid, uid, _ = struct.unpack("3i", connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                           struct.calcsize("3i")))
    return uid, pid


def _serve_held(serve, connection, rules, places, held):
    try:
        serve(_Touching(connection, lambda: places.touch(held)), rules)
    finally:
        places.give_back(held, connection)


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
    parser.add_argument("--peers-library", default=os.environ.get(PEERS_LIBRARY_VARIABLE),
                        help="the platform's accounting of places (libplk_peers_c.so; default $%s)"
                        % PEERS_LIBRARY_VARIABLE)
    arguments = parser.parse_args()
    if not arguments.peers_library:
        raise SystemExit("%s: the accounting of places is not given: --peers-library or %s (the launcher beside "
                         "the build's stand-ins sets it)" % (parser.prog, PEERS_LIBRARY_VARIABLE))
    try:
        places = _Places(arguments.peers_library)
    except (OSError, AttributeError, MemoryError) as error:
        raise SystemExit("%s: cannot use the accounting of places %s: %s"
                         % (parser.prog, arguments.peers_library, error))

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
            held = places.take(*peer, connection)
            if held is None:
                connection.close()
                continue
            try:
                threading.Thread(target=_serve_held, args=(serve, connection, rules, places, held),
                                 daemon=True).start()
            except RuntimeError:
                # No thread to spare: the client is closed, its place back.
                places.give_back(held, connection)
    except KeyboardInterrupt:
        pass
    finally:
        listener.close()
        try:
            os.unlink(arguments.socket)
        except OSError:
            pass
