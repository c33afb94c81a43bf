"""Requests hidden in a request's framing, sent as a peer would on a raw socket.

    framing_peer.py <host> <port> <path> <hidden path> <method refused by the server>

Each case is sent on a connection of its own in one write: a request for
<path> whose framing is ambiguous or whose body carries a second request
("GET <hidden path>", which the server answers 200 when it takes it for a
request). The peer reads
until the server closes or stays silent for two seconds and prints one line
per case:

    <case> <first status> <answers> <closed|open>

where <answers> counts the status lines received: 2 means the hidden
request was answered.
"""
import re
import socket
import sys
import time

host, port, path, hidden, method = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
HIDDEN = ("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % hidden).encode()
STATUS_LINE = re.compile(rb"HTTP/1\.[01] (\d{3}) ")
CHUNKED_END = b"0\r\n\r\n"


def head(first, *fields):
    return (first + "\r\nHost: x\r\n" + "".join(f + "\r\n" for f in fields) + "\r\n").encode()


def post(*fields):
    return head("%s %s HTTP/1.1" % (method, path), *fields)


CASES = [
    # Content-Length beside Transfer-Encoding: one reading ends the body after
    # the empty chunk, the other takes the hidden request into it.
    ("cl-te", post("Content-Length: %d" % len(CHUNKED_END), "Transfer-Encoding: chunked") + CHUNKED_END + HIDDEN),
    ("te-cl", post("Transfer-Encoding: chunked", "Content-Length: %d" % len(CHUNKED_END)) + CHUNKED_END + HIDDEN),
    ("get-cl-te", head("GET %s HTTP/1.1" % path, "Content-Length: 5", "Transfer-Encoding: chunked")
     + CHUNKED_END + HIDDEN),
    # Two lengths: the first says the body is empty, the second that it is the
    # hidden request.
    ("cl-cl", post("Content-Length: 0", "Content-Length: %d" % len(HIDDEN)) + HIDDEN),
    ("get-cl-cl", head("GET %s HTTP/1.1" % path, "Content-Length: 0", "Content-Length: %d" % len(HIDDEN)) + HIDDEN),
    ("cl-list", post("Content-Length: 0, %d" % len(HIDDEN)) + HIDDEN),
    # A space before the colon: the length is no header field at all.
    ("cl-space", post("Content-Length : %d" % len(HIDDEN)) + HIDDEN),
    # A coding list that is not plain chunked.
    ("te-list", post("Transfer-Encoding: gzip, chunked") + CHUNKED_END + HIDDEN),
    ("te-identity", post("Transfer-Encoding: identity", "Content-Length: %d" % len(HIDDEN)) + HIDDEN),
    # A sound framing whose body the refusing handler does not read: the body
    # is the hidden request and must never be parsed as one.
    ("unread-body", post("Content-Length: %d" % len(HIDDEN)) + HIDDEN),
    ("unread-chunked", post("Transfer-Encoding: chunked") + b"%x\r\n" % len(HIDDEN) + HIDDEN + b"\r\n" + CHUNKED_END
     + HIDDEN),
]


def run(data):
    s = socket.create_connection((host, port), timeout=5)
    s.sendall(data)
    s.settimeout(2)
    got = b""
    closed = False
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        got += chunk
    s.close()
    # An answer follows the body before it without a line break.
    statuses = STATUS_LINE.findall(got)
    first = statuses[0].decode() if statuses else "-"
    return first, len(statuses), "closed" if closed else "open"


only = set(sys.argv[6:])
for name, data in CASES:
    if only and name not in only:
        continue
    first, answers, state = run(data)
    sys.stdout.write("%s %s %d %s\n" % (name, first, answers, state))
    sys.stdout.flush()
