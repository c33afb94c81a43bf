#!/usr/bin/python3
"""An outside tester of diagmand's built-in UDS services over DoIP.

Usage: uds_handlers_tester.py HOST PORT
           (--serve | --accept | --try-lock | --lock | --application-error | --locked)

--serve  session control (with suppression), tester present, reads of
         several DIDs (0xF186 answered by diagmand, 0xF190 by the test
         application, 0x0101 skipped outside its session), a write with its
         length rule, a security access login, a routine of the test
         plug-in (length rules, a slow start answered after responses
         pending, a refusal), an unsupported service.
--accept the application's ServiceValidation accepts or refuses 0xBA
         (manufacturer), 0x3E (supplier and sub-function 0x00), 0xBD 0x01
         (sub-function, also suppressed) and routine starts (sub-function
         0x01 of 0x31, one of them cancelled when its responses pending run
         out); each sub-function of 0xBD hangs on a formula over the
         application's data element "level" (7): fulfilled conditions,
         codes of inner formulas and of unreadable elements travelling
         outwards, OR, missing contributors and formulas, a bad comparison,
         a loop.
--try-lock a second tester (0x0E81, its own connection) starts routine
         0xBEEF while the first one's start runs: refused with 0x10 at
         once; the first one is answered, and then the routine is free.
--lock   uses up the attempts of security level 1 (0x35, then 0x36) and
         finds it locked (0x37).
--application-error the application refuses keys of level 3 with an
         error: counted (0x35, then 0x36 at the limit), each spends its
         seed, and the level is locked (0x37).
--locked after a restart of diagmand, also with a storage that cannot be
         read: levels 1 and 3 are still locked.

Each phase first waits until diagmand serves requests (it may have just
started). Every request must be acknowledged (0x8002) and answered exactly once with
the expected bytes (or not at all where the answer is suppressed); one
"ok <check>" line per passed check, exit 1 at the first failure. Frames
are read with exact lengths, with the helpers of the DoIP tester.
"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doip", "test"))

from doip_tester import ENTITY, activate, connect, fail, ok, read_message, uds_exchange, wait_until_served  # noqa: E402
from scapy.contrib.automotive.doip import DoIP  # noqa: E402
from scapy.packet import Raw  # noqa: E402

NONE = None  # the answer is suppressed: nothing may arrive

SERVE = [
    ("default session", "1001", "50010032001e"),
    # The session lists of 0x27 are empty: the default session allows it,
    # and the end of the seed's request leaves the seed pending.
    ("seed in the default session", "2701", "670111223344"),
    ("key in the default session", "2702eedd", "6702"),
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

ACCEPT = [
    # The default session's P2* (300 ms, ten responses pending) lets the
    # routine start of 4 s below run out of responses pending.
    ("default session", "1001", "50010032001e"),
    ("validated and accepted", "ba01", "fa01"),
    ("refused by the validation", "ba66", "7fba22"),
    ("validated by supplier and sub-function", "3e00", "7e00"),
    ("validated by the supplier before the sub-function check", "3e01", "7f3e12"),
    ("two fulfilled conditions, validated", "bd01", "fd01"),
    ("suppressed, validated", "bd81", NONE),
    ("a condition not fulfilled", "bd02", "7fbd22"),
    ("an inner formula's own code travels outwards", "bd03", "7fbd33"),
    ("or: an unreadable element, then a fulfilled condition", "bd04", "fd04"),
    ("or: nothing fulfilled, the formula's code", "bd05", "7fbd24"),
    ("an element that no one offers", "bd06", "7fbd10"),
    ("a contributor that does not exist", "bd07", "7fbd10"),
    ("a formula that does not exist", "bd08", "7fbd10"),
    ("an unknown comparison", "bd09", "7fbd10"),
    ("a loop of formulas refuses", "bd0a", "7fbd22"),
    ("a validated routine start out of responses pending", "3101beeffd", "7f3110"),
    ("the next validated routine start", "3101beef01", "7101beef0501"),
]

LOCK = [
    ("extended session", "1003", "5003003201f4"),
    ("seed", "2701", "670111223344"),
    ("invalid key", "27020000", "7f2735"),
    ("seed again", "2701", "670111223344"),
    ("invalid key at the limit", "27020000", "7f2736"),
    ("locked", "2701", "7f2737"),
]

# Level 3: the application reports the key DE AD wrong with an error
# (0x35): counted like an invalid key, and the seed is spent.
APPLICATION_ERROR = [
    ("extended session", "1003", "5003003201f4"),
    ("seed", "2705", "670511223344"),
    ("key refused with an application error", "2706dead", "7f2735"),
    ("the refused key spent the seed", "2706eedd", "7f2724"),
    ("seed again", "2705", "670511223344"),
    ("an application error at the limit", "2706dead", "7f2736"),
    ("locked", "2705", "7f2737"),
]

LOCKED = [
    ("extended session", "1003", "5003003201f4"),
    ("still locked after a restart", "2701", "7f2737"),
    ("level 3 still locked after a restart", "2705", "7f2737"),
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
        fail(check, [f"{at:.3f} {r.hex()}" for at, r in responses])
    nothing_follows(sock, check)
    ok(check)


def nothing_follows(sock, check):
    """Nothing may follow the final answer."""
    sock.settimeout(0.3)
    try:
        extra = read_message(sock)
        if extra is not None:
            fail(check + " (a second answer)", bytes(extra.payload).hex())
    except socket.timeout:
        pass
    finally:
        sock.settimeout(5)


def send(sock, source, request):
    sock.sendall(bytes(DoIP(payload_type=0x8001, source_address=source, target_address=ENTITY) /
                       Raw(bytes.fromhex(request))))
    ack = read_message(sock)
    if ack is None or ack.payload_type != 0x8002 or ack.ack_code != 0:
        fail("diagnostic acknowledgement", ack)


def final_answer(sock, check):
    """The answers until the final one: the final one, and whether a
    response pending came before it."""
    pending = False
    while True:
        message = read_message(sock)
        if message is None:
            fail(check, "connection closed")
        data = bytes(message.payload)
        if len(data) == 3 and data[0] == 0x7F and data[2] == 0x78:
            pending = True
            continue
        return data, pending


def try_lock(host, port):
    first, second = connect(host, port), connect(host, port)
    for sock, source in ((first, 0x0E80), (second, 0x0E81)):
        if activate(sock, source).routing_activation_response != 0x10:
            fail("routing activation", hex(source))
    # The first start holds the routine for 1.5 s; its first response pending
    # shows that its request is being served.
    send(first, 0x0E80, "3101beeffe")
    message = read_message(first)
    if message is None or bytes(message.payload) != bytes.fromhex("7f3178"):
        fail("first tester's start is pending", message)
    time.sleep(0.3)
    send(second, 0x0E81, "3101beef0102")
    busy, _ = final_answer(second, "second tester")
    if busy != bytes.fromhex("7f3110"):
        fail("the busy routine refuses the second tester", busy.hex())
    ok("the busy routine refuses the second tester")
    answer, _ = final_answer(first, "first tester")
    if answer != bytes.fromhex("7101beef05fe"):
        fail("the first tester is answered", answer.hex())
    ok("the first tester is answered")
    for sock, check in ((second, "second tester"), (first, "first tester")):
        nothing_follows(sock, check)
    send(second, 0x0E81, "3101beef0102")
    answer, _ = final_answer(second, "second tester")
    if answer != bytes.fromhex("7101beef050201"):
        fail("the routine is free again", answer.hex())
    ok("the routine is free again")
    first.close()
    second.close()


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    if "--try-lock" in sys.argv:
        try_lock(host, port)
        print("done", flush=True)
        return
    table = (SERVE if "--serve" in sys.argv else ACCEPT if "--accept" in sys.argv else
             LOCK if "--lock" in sys.argv else APPLICATION_ERROR if "--application-error" in sys.argv else LOCKED)
    sock = connect(host, port)
    if activate(sock).routing_activation_response != 0x10:
        fail("routing activation", "refused")
    # Before the first check: diagmand may have just started.
    wait_until_served(sock)
    for check, request, expected in table:
        exactly_one_answer(sock, check, request, expected)
    sock.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
