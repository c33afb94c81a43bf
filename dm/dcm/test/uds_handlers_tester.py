#!/usr/bin/python3
"""An outside tester of diagmand's built-in UDS services over DoIP.

Usage: uds_handlers_tester.py HOST PORT (--serve | --lock | --locked)

--serve  session control (with suppression), tester present, reads of
         several DIDs (0xF186 answered by diagmand, 0xF190 by the test
         application, 0x0101 skipped outside its session), a write with its
         length rule, a security access login, a routine of the test
         plug-in (length rules, a slow start answered after responses
         pending, a refusal), an unsupported service.
--lock   uses up the attempts of security level 1 (0x35, then 0x36) and
         finds it locked (0x37).
--locked after a restart of diagmand: level 1 is still locked.

Every request must be acknowledged (0x8002) and answered exactly once with
the expected bytes (or not at all where the answer is suppressed); one
"ok <check>" line per passed check, exit 1 at the first failure. Frames
are read with exact lengths, with the helpers of the DoIP tester.
"""

import os
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doip", "test"))

from doip_tester import activate, connect, fail, ok, read_message, uds_exchange  # noqa: E402

NONE = None  # the answer is suppressed: nothing may arrive

SERVE = [
    ("default session", "1001", "50010032001e"),
    ("extended session", "1003", "5003003201f4"),
    ("suppressed session switch", "1083", NONE),
    ("tester present", "3e00", "7e00"),
    ("active session DID", "22f186", "62f18603"),
    ("two DIDs, one from the application", "22f186f190", "62f18603f190" + b"VIN".hex()),
    ("DID outside its session is skipped", "22f1860101", "62f18603"),
    ("DID only outside its session", "220101", "7f2231"),
    ("odd length read", "22f1", "7f2213"),
    ("write of the fixed length", "2ef190010203", "6ef190"),
    ("write too short", "2ef1900102", "7f2e13"),
    ("seed", "2701", "670111223344"),
    ("key", "2702eedd", "6702"),
    ("seed of the unlocked level", "2701", "670100000000"),
    ("DID of level 1", "220102", "62" + "0102" + b"VIN".hex()),
    ("routine start", "3101beef0102", "7101beef050201"),
    ("slow routine through responses pending", "3101beefff", "7101beef05ff"),
    ("routine stop refused by the plug-in", "3102beef", "7f3122"),
    ("routine results not supported", "3103beef", "7f3112"),
    ("routine option record too long", "3101beef0102030405", "7f3113"),
    ("routine not configured", "3101beee", "7f3131"),
    ("unsupported service", "9900", "7f9911"),
]

LOCK = [
    ("extended session", "1003", "5003003201f4"),
    ("seed", "2701", "670111223344"),
    ("invalid key", "27020000", "7f2735"),
    ("seed again", "2701", "670111223344"),
    ("invalid key at the limit", "27020000", "7f2736"),
    ("locked", "2701", "7f2737"),
]

LOCKED = [
    ("extended session", "1003", "5003003201f4"),
    ("still locked after a restart", "2701", "7f2737"),
]


def exactly_one_answer(sock, check, request, expected):
    responses = uds_exchange(sock, bytes.fromhex(request), wait=0.5 if expected is NONE else 5.0)
    finals = [data for _, data in responses if not (len(data) == 3 and data[0] == 0x7F and data[2] == 0x78)]
    if expected is NONE:
        if finals:
            fail(check, [r.hex() for r in finals])
        ok(check)
        return
    if finals != [bytes.fromhex(expected)]:
        fail(check, [r.hex() for r in finals])
    # Nothing may follow the final answer.
    sock.settimeout(0.3)
    try:
        extra = read_message(sock)
        if extra is not None:
            fail(check + " (a second answer)", bytes(extra.payload).hex())
    except socket.timeout:
        pass
    finally:
        sock.settimeout(5)
    ok(check)


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    table = SERVE if "--serve" in sys.argv else LOCK if "--lock" in sys.argv else LOCKED
    sock = connect(host, port)
    if activate(sock).routing_activation_response != 0x10:
        fail("routing activation", "refused")
    for check, request, expected in table:
        exactly_one_answer(sock, check, request, expected)
    sock.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
