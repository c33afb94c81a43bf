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

import struct
import sys

sys.dont_write_bytecode = True  # nothing is left beside the scripts

from standin_server import Closed, read_exactly, run, say  # noqa: E402


def parse_rules(path):
    rules = []
    with open(path, encoding="utf-8") as rule_file:
        for line in rule_file:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            match_text, _, answer = line.partition("->")
            fields = dict(word.split("=", 1) for word in match_text.split())
            rules.append((fields, answer.split()))
    return rules


def serve(connection, rules):
    with connection:
        while True:
            try:
                request = read_exactly(connection, 16)
            except (Closed, OSError):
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


if __name__ == "__main__":
    run(__doc__.splitlines()[0], "/var/run/adaptive/qlt/zelo-prid/alias-manager/aliasquerysocket", parse_rules,
        serve)
