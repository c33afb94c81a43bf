#!/usr/bin/env python3
"""An independent health manager stand-in, written from the protocol
description only: frames of an 8-byte little-endian length and a compact,
key-sorted JSON envelope.

Usage: health_server_peer.py <socket path> <report file>

Every frame received is checked byte for byte (the text must equal its own
compact, sorted, UTF-8 re-encoding; the header has exactly its four members)
and reported as "OK <text>" or "BAD <reason>: <text>" in the report file.
Queries are answered by a fixed table:
  channel query (2):    7 -> mode 42; 8 -> not valid; 9 -> a type 3 answer;
                        10 -> a text that is not JSON; 11 -> no answer;
                        12 -> mode 12, but only after 700 ms
  supervision (3):      "known" entity 5 -> kExpired; "known" other -> not
                        valid; "wrongtype" -> a type 2 answer; "garbage" ->
                        a text that is not JSON; any other instance -> no
                        answer
  global status (4):    "known" -> kStopped; "wrongtype" -> a type 3 answer;
                        "garbage" -> a text that is not JSON; "silent" -> no
                        answer; "hangup" -> the connection is closed; other
                        -> not valid
  health channel (1):   channel 66 -> the connection is closed
Each connection that ends is reported as "CLOSED" once it is closed.
"""

import json
import os
import socket
import struct
import sys
import threading
import time

HEADER_KEYS = ["instance_id", "message_type", "monotonic_timestamp", "rt_timestamp"]


def compact(value) -> bytes:
    return json.dumps(value, separators=(',', ':'), sort_keys=True, ensure_ascii=False).encode()


def envelope(message_type: int, payload) -> bytes:
    now_us = time.monotonic_ns() // 1000
    text = compact({"header": {"instance_id": "known", "message_type": message_type,
                               "monotonic_timestamp": now_us, "rt_timestamp": now_us // 1000},
                    "payload": payload})
    return struct.pack('<Q', len(text)) + text


def raw_frame(text: bytes) -> bytes:
    return struct.pack('<Q', len(text)) + text


class Report:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, 'a', encoding='utf-8')

    def line(self, text):
        with self.lock:
            self.file.write(text + "\n")
            self.file.flush()


def check(text: bytes):
    try:
        value = json.loads(text.decode('utf-8'))
    except (ValueError, UnicodeDecodeError) as error:
        return None, "not JSON (%s)" % error
    if compact(value) != text:
        return None, "not compact sorted JSON"
    if list(value.keys()) != ["header", "payload"]:
        return None, "envelope keys %s" % list(value.keys())
    header = value["header"]
    if sorted(header.keys()) != HEADER_KEYS:
        return None, "header keys %s" % list(header.keys())
    if header["message_type"] not in range(5) or not header["instance_id"]:
        return None, "header values"
    if not all(isinstance(header[k], int) and header[k] >= 0 for k in HEADER_KEYS[2:]):
        return None, "timestamps"
    return value, None


def answer(connection, value):
    kind = value["header"]["message_type"]
    payload = value["payload"]
    if kind == 1 and payload["channel_id"] == 66:
        return False
    if kind == 2:
        channel = payload["health_channel_msg"]["channel_id"]
        if channel == 7:
            connection.sendall(envelope(2, {"health_channel_msg": {"channel_id": 7, "mode": 42},
                                            "is_valid_request": True}))
        elif channel == 8:
            connection.sendall(envelope(2, {"health_channel_msg": {"channel_id": 8, "mode": 0},
                                            "is_valid_request": False}))
        elif channel == 9:
            connection.sendall(envelope(3, {"instance_id": "known", "is_valid_request": True,
                                            "supervision_entity_id": 9, "supervision_status": 0}))
        elif channel == 10:
            connection.sendall(raw_frame(b'not json'))
        elif channel == 12:
            late = envelope(2, {"health_channel_msg": {"channel_id": 12, "mode": 12}, "is_valid_request": True})
            threading.Timer(0.7, lambda: connection.sendall(late)).start()
    elif kind == 3:
        if payload["instance_id"] == "wrongtype":
            connection.sendall(envelope(2, {"health_channel_msg": {"channel_id": 1, "mode": 0},
                                            "is_valid_request": True}))
        elif payload["instance_id"] == "garbage":
            connection.sendall(raw_frame(b'not json'))
        elif payload["instance_id"] == "known":
            entity = payload["supervision_entity_id"]
            valid = entity == 5
            connection.sendall(envelope(3, {"instance_id": "known", "is_valid_request": valid,
                                            "supervision_entity_id": entity,
                                            "supervision_status": 2 if valid else payload["supervision_status"]}))
    elif kind == 4:
        instance = payload["instance_id"]
        if instance == "wrongtype":
            connection.sendall(envelope(3, {"instance_id": "known", "is_valid_request": True,
                                            "supervision_entity_id": 1, "supervision_status": 0}))
            return True
        if instance == "garbage":
            connection.sendall(raw_frame(b'not json'))
            return True
        if instance == "silent":
            return True
        if instance == "hangup":
            return False
        valid = instance == "known"
        connection.sendall(envelope(4, {"application_status": 3 if valid else 0,
                                        "instance_id": payload["instance_id"], "is_valid_request": valid}))
    return True


def read_exactly(connection, count):
    data = b''
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return data


def serve(connection, report):
    with connection:
        serve_frames(connection, report)
    report.line("CLOSED")


def serve_frames(connection, report):
    while True:
        length_bytes = read_exactly(connection, 8)
        if length_bytes is None:
            return
        (length,) = struct.unpack('<Q', length_bytes)
        if not 1 <= length <= 8192:
            report.line("BAD length %d" % length)
            return
        text = read_exactly(connection, length)
        if text is None:
            report.line("BAD cut frame")
            return
        value, problem = check(text)
        if problem:
            report.line("BAD %s: %r" % (problem, text))
            continue
        report.line("OK " + text.decode('utf-8'))
        if answer(connection, value) is False:
            return


def main() -> int:
    path, report_path = sys.argv[1], sys.argv[2]
    report = Report(report_path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(path):
        os.unlink(path)
    listener.bind(path)
    listener.listen(8)
    report.line("LISTENING")
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve, args=(connection, report), daemon=True).start()


if __name__ == '__main__':
    sys.exit(main())
