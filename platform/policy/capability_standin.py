#!/usr/bin/env python3
"""Stand-in for the capability cache (manifest manager) on this machine.

Listens on a UNIX stream socket and answers capability queries. A request
is a type byte and its fields (strings with a one- or two-byte big-endian
length, ports as two bytes big-endian); an answer has no type byte.

Rules, one a line, first match wins:

    <kind> [field=value ...] -> <answer>

Kinds and their fields: action (domain protocol service resource action),
service (domain protocol service port), level (domain service port),
clientcaps and servercaps (the pattern's fields), reload.
Answers: allow, deny, a level byte (level), entries (clientcaps:
d:p:s:r:a separated by spaces; servercaps: d:p:s:port:levelbyte; none
means "no matching capabilities"), silent (no answer), garbage (the byte
7), late=<ms> (the verdict allow after <ms>), close (closes the connection).
No matching rule: deny, level byte 0, no matching capabilities.

Prints "ready" once it listens and one "query <kind> field=value ..." line
per request read.
"""

import struct
import sys
import time

sys.dont_write_bytecode = True  # nothing is left beside the scripts

from standin_server import Closed, read_exactly, run, say  # noqa: E402

FIELDS = {
    1: ("action", [("domain", 1), ("protocol", 1), ("service", 2), ("resource", 2), ("action", 1)], False, False),
    2: ("service", [("domain", 1), ("protocol", 1), ("service", 2)], True, False),
    3: ("level", [("domain", 1), ("service", 2)], True, False),
    4: ("clientcaps", [("domain", 1), ("protocol", 1), ("service", 2), ("resource", 2), ("action", 1)], False, False),
    5: ("servercaps", [("domain", 1), ("protocol", 1), ("service", 2)], True, True),
    6: ("reload", [], False, False),
}


def read_number(connection, width):
    data = read_exactly(connection, width)
    return data[0] if width == 1 else struct.unpack(">H", data)[0]


def parse_rules(path):
    rules = []
    with open(path, encoding="utf-8") as rule_file:
        for line in rule_file:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            left, _, answer = line.partition("->")
            words = left.split()
            fields = dict(word.split("=", 1) for word in words[1:])
            rules.append((words[0], fields, answer.split()))
    return rules


def put_string(text, width):
    data = text.encode()
    return (bytes([len(data)]) if width == 1 else struct.pack(">H", len(data))) + data


def capabilities_answer(kind, entries):
    if not entries or entries == ["none"]:
        return bytes([2])
    body = bytes([1]) + struct.pack(">H", len(entries))
    for entry in entries:
        parts = entry.split(":")
        if kind == "clientcaps":
            for text, width in zip(parts, (1, 1, 2, 2, 1)):
                body += put_string(text, width)
        else:
            for text, width in zip(parts[:3], (1, 1, 2)):
                body += put_string(text, width)
            body += struct.pack(">HB", int(parts[3]), int(parts[4]))
    return body


def serve(connection, rules):
    with connection:
        try:
            while True:
                kind_byte = read_exactly(connection, 1)[0]
                if kind_byte not in FIELDS:
                    say("bad request: type %d" % kind_byte)
                    return
                kind, fields, has_port, has_level = FIELDS[kind_byte]
                request = {}
                for name, width in fields:
                    request[name] = read_exactly(connection, read_number(connection, width)).decode()
                if has_port:
                    request["port"] = str(read_number(connection, 2))
                if has_level:
                    request["level"] = str(read_number(connection, 1))
                say("query " + kind + "".join(" %s=%s" % item for item in request.items()))
                answer = []
                for rule_kind, rule_fields, rule_answer in rules:
                    if rule_kind == kind and all(request.get(n) == v for n, v in rule_fields.items()):
                        answer = rule_answer
                        break
                first = answer[0] if answer else ""
                if first == "silent":
                    continue
                if first == "close":
                    return
                if first == "garbage":
                    connection.sendall(bytes([7]))
                    continue
                if first.startswith("late="):
                    time.sleep(int(first[5:]) / 1000.0)
                    connection.sendall(bytes([1]))
                    continue
                if kind in ("clientcaps", "servercaps"):
                    connection.sendall(capabilities_answer(kind, answer))
                elif kind == "level":
                    connection.sendall(bytes([int(first) if first else 0]))
                else:
                    connection.sendall(bytes([1 if first == "allow" else 0]))
        except (Closed, OSError):
            return


if __name__ == "__main__":
    run(__doc__.splitlines()[0], "/var/run/adaptive/qlt/zelo-prid/manifest-manager/ManMgrCapabilityQueryIf",
        parse_rules, serve)
