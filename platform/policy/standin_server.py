"""The server loop the policy stand-ins share.

Each stand-in gives its description, its default socket path, how to read
its rule file and how to serve one connection; this module does the rest:
the command line (--socket, --rules, --user), a UNIX stream socket that any
local user may connect to, the switch to --user before listening (clients
see the user that called listen()), "ready" on standard output, a thread per
connection, and the socket's removal on SIGTERM.
"""

import argparse
import os
import pwd
import signal
import socket
import sys
import threading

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
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, rules), daemon=True).start()
    except KeyboardInterrupt:
        pass
    finally:
        listener.close()
        try:
            os.unlink(arguments.socket)
        except OSError:
            pass
