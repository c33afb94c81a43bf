#!/usr/bin/env python3
"""Stand-in for the access-management server on this machine.

Listens on a UNIX stream socket, reads check requests ("POSIX" or "TCPIP"
directly followed by a Boost text archive, with no length and no terminator)
and answers each with a text archive of one decision followed by a NUL byte.

Decisions come from a rule file, one rule a line, first match wins, no match
denies:

    <action> [field=value ...] [delay=<ms>]

Fields: type (POSIX, TCPIP), pid, uid, gid, ip, port, resource, operation_id,
operation (provide_service, use_service, call_method, subscribe_event).
Actions: allow, deny, a number (sent as the decision), silent (no answer),
garbage (an answer that is not an archive), hangup (an answer without its
NUL, then the connection is closed). Lines starting with # are ignored.

Each request is printed on standard output as one "request ..." line with
the action taken, so tests can count the server's traffic. "ready" is
printed once the socket listens.
"""

import select
import sys
import time

sys.dont_write_bytecode = True  # nothing is left beside the scripts

from standin_server import run, say  # noqa: E402

OPERATIONS = ["provide_service", "use_service", "call_method", "subscribe_event"]
# Header (3) + request, payload, identifier class info (6) + identifier
# members (3; for TCP/IP the port, the text's length and the text) + service
# class info (2) + service members (3).
TOKENS_PER_REQUEST = 17
MAX_REQUEST = 4096


def parse_rules(path):
    rules = []
    with open(path, encoding="utf-8") as rule_file:
        for number, line in enumerate(rule_file, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            action, fields, delay = words[0], {}, 0
            for word in words[1:]:
                name, sep, value = word.partition("=")
                if not sep:
                    raise SystemExit(f"{path}:{number}: not a field=value pair: {word}")
                if name == "delay":
                    delay = int(value)
                else:
                    fields[name] = value
            rules.append((action, fields, delay))
    return rules


def decide(rules, request):
    for action, fields, delay in rules:
        if all(request.get(name) == value for name, value in fields.items()):
            return action, delay
    return "deny", 0


class Incomplete(Exception):
    pass


def split_request(buffer, more_may_come):
    """Returns (request fields, archive version, bytes used) or raises Incomplete."""
    text = buffer.decode("ascii", errors="strict")
    if len(text) < 5:
        raise Incomplete()
    kind = text[:5]
    if kind not in ("POSIX", "TCPIP"):
        raise ValueError("unknown request type: %r" % text[:5])
    position, tokens = 5, []
    while len(tokens) < TOKENS_PER_REQUEST:
        while position < len(text) and text[position] == " ":
            position += 1
        start = position
        while position < len(text) and text[position] != " ":
            if len(tokens) == TOKENS_PER_REQUEST - 1 and not text[position].isdigit():
                break  # the next request starts right after the last member
            position += 1
        if position == len(text) and (len(tokens) < TOKENS_PER_REQUEST - 1 or more_may_come):
            raise Incomplete()
        if start == position:
            raise ValueError("empty member")
        tokens.append(text[start:position])
    if tokens[1] != "serialization::archive":
        raise ValueError("not a text archive")
    members = tokens[3:]
    if members[:6] != ["0"] * 6 or members[9:11] != ["0", "0"]:
        raise ValueError("unexpected class information: %s" % members)
    request = {"type": kind}
    if kind == "POSIX":
        request.update(pid=members[6], uid=members[7], gid=members[8])
    else:
        if int(members[7]) != len(members[8]):
            raise ValueError("address length does not match")
        request.update(port=members[6], ip=members[8])
    operation = int(members[11])
    request.update(resource=members[12], operation_id=members[13],
                   operation=OPERATIONS[operation] if 0 <= operation < 4 else str(operation))
    return request, tokens[2], position


def answer(connection, action, version):
    if action == "silent":
        return True
    if action == "garbage":
        connection.sendall(b"this is not an archive\0")
        return True
    decision = {"allow": 1, "deny": 0}.get(action)
    if decision is None:
        decision = int(action) if action not in ("hangup",) else 1
    body = ("22 serialization::archive %s 0 0 %d" % (version, decision)).encode()
    if action == "hangup":
        connection.sendall(body)
        return False
    connection.sendall(body + b"\0")
    return True


def serve(connection, rules):
    buffer = b""
    with connection:
        while True:
            try:
                request, version, used = split_request(buffer, more_may_come=True)
            except Incomplete:
                # Nothing marks the end of a request: its last member is
                # complete once the sender pauses.
                pending = bool(buffer)
                ready, _, _ = select.select([connection], [], [], 0.02 if pending else None)
                if ready:
                    chunk = connection.recv(4096)
                    if not chunk:
                        return
                    buffer += chunk
                    if len(buffer) > MAX_REQUEST:
                        say("bad request: too long")
                        return
                    continue
                try:
                    request, version, used = split_request(buffer, more_may_come=False)
                except (Incomplete, ValueError, UnicodeDecodeError) as error:
                    say("bad request: %s" % error)
                    return
            except (ValueError, UnicodeDecodeError) as error:
                say("bad request: %s" % error)
                return
            buffer = buffer[used:]
            action, delay = decide(rules, request)
            say("request " + " ".join("%s=%s" % item for item in request.items()) + " -> " + action)
            if delay:
                time.sleep(delay / 1000.0)
            try:
                if not answer(connection, action, version):
                    return
            except OSError:
                return


if __name__ == "__main__":
    run(__doc__.splitlines()[0], "/var/run/adaptive/telm1_iam/iam", parse_rules, serve,
        "rule file; without one every request is denied")
