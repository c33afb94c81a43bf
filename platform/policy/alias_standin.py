#!/usr/bin/env python3
"""Stand-in for the alias manager on this machine.

Listens on a UNIX stream socket and answers alias queries: a 16-byte request
(type 1, format 1, request id, pid, uid, gid; big-endian) gets a response
(type 2, result code, the request id, then for code 0 the count and each
name with its length byte).

Rules, one a line, first match wins, no match answers "no aliases" (code 3):

    [field=value ...] -> <answer>

Fields: pid, uid, gid. Answers: names separated by spaces (code 0), or one
of: reject (code 1), wrong_id (answers another request id), cut (sends the
first bytes of an answer and closes), silent (never answers).

Prints "ready" once it listens and one "query pid=.. uid=.. gid=.. id=.."
line per request read.
"""

import argparse
import os
import pwd
import socket
import struct
import sys
import threading

output_lock = threading.Lock()


def say(line):
    with output_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def parse_rules(path):
    rules = []
    if not path:
        return rules
    with open(path, encoding="utf-8") as rule_file:
        for line in rule_file:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            match_text, _, answer = line.partition("->")
            fields = dict(word.split("=", 1) for word in match_text.split())
            rules.append((fields, answer.split()))
    return rules


def read_exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(connection, rules):
    with connection:
        while True:
            request = read_exactly(connection, 16)
            if request is None:
                return
            kind, form, request_id, pid, uid, gid = struct.unpack(">BBHiII", request)
            say("query pid=%d uid=%d gid=%d id=%d" % (pid, uid, gid, request_id))
            if kind != 1:
                connection.sendall(struct.pack(">BBH", 2, 2, request_id))
                continue
            if form != 1:
                connection.sendall(struct.pack(">BBH", 2, 4, request_id))
                continue
            values = {"pid": str(pid), "uid": str(uid), "gid": str(gid)}
            answer = []
            for fields, names in rules:
                if all(values.get(name) == value for name, value in fields.items()):
                    answer = names
                    break
            if answer == ["silent"]:
                continue
            if answer == ["reject"]:
                connection.sendall(struct.pack(">BBH", 2, 1, request_id))
                continue
            if answer == ["wrong_id"]:
                connection.sendall(struct.pack(">BBH", 2, 3, (request_id + 1) & 0xFFFF))
                continue
            if not answer:
                connection.sendall(struct.pack(">BBH", 2, 3, request_id))
                continue
            message = struct.pack(">BBHB", 2, 0, request_id, len(answer))
            if answer == ["cut"]:
                connection.sendall(message[:3])
                return
            for name in answer:
                encoded = name.encode()
                message += bytes([len(encoded)]) + encoded
            connection.sendall(message)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--socket", default="/var/run/adaptive/qlt/zelo-prid/alias-manager/aliasquerysocket")
    parser.add_argument("--rules")
    parser.add_argument("--user", help="run as this user from before listening")
    arguments = parser.parse_args()

    try:
        rules = parse_rules(arguments.rules)
    except (OSError, ValueError) as error:
        raise SystemExit("%s: cannot read rules: %s" % (parser.prog, error))
    try:
        os.makedirs(os.path.dirname(arguments.socket), exist_ok=True)
        if os.path.exists(arguments.socket):
            os.unlink(arguments.socket)
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(arguments.socket)
        os.chmod(arguments.socket, 0o666)
    except OSError as error:
        raise SystemExit("%s: cannot listen on %s: %s" % (parser.prog, arguments.socket, error))
    if arguments.user:
        entry = pwd.getpwnam(arguments.user)
        os.setgroups([])
        os.setgid(entry.pw_gid)
        os.setuid(entry.pw_uid)
    listener.listen(16)
    say("ready")
    try:
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=serve, args=(connection, rules), daemon=True).start()
    finally:
        listener.close()
        try:
            os.unlink(arguments.socket)
        except OSError:
            pass


if __name__ == "__main__":
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main()
