#!/usr/bin/python3
"""An outside DoIP tester built on scapy's DoIP layer.

Usage: doip_tester.py HOST PORT [--announcements] [--broadcast] [--inactivity]
       doip_tester.py HOST PORT --uds

--uds speaks UDS to diagmand's UDS server instead: a service forwarded to
the test application, an unsupported service, a suppressed tester present,
response pending on a slow application (with its spacing) and an
application's refusal.

Talks to a DoIP entity configured like the tests' configuration (tester
0x0E80 routed to 0x1001 with activation type 0, entity 0x1001, EID
00:11:22:33:44:55, VIN "WDD1234567890ABCD") and prints one "ok <check>"
line per passed check; exits 1 at the first failure. Messages are read with
exact lengths from the DoIP header: one TCP read may hold an acknowledgement
and the response that follows it.
"""

import socket
import struct
import sys
import time

from scapy.contrib.automotive.doip import DoIP
from scapy.packet import Raw

TESTER = 0x0E80
ENTITY = 0x1001
EID = bytes.fromhex("001122334455")
VIN = b"WDD1234567890ABCD"


def fail(check, detail):
    print(f"FAIL {check}: {detail}", flush=True)
    sys.exit(1)


def ok(check):
    print(f"ok {check}", flush=True)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def read_message(sock):
    header = read_exact(sock, 8)
    if len(header) < 8:
        return None
    length = int.from_bytes(header[4:8], "big")
    return DoIP(header + read_exact(sock, length))


def closed_by_peer(sock):
    try:
        return sock.recv(1) == b""
    except (ConnectionResetError, socket.timeout):
        return False


def connect(host, port):
    sock = socket.create_connection((host, port), timeout=5)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def activate(sock, source=TESTER):
    sock.sendall(bytes(DoIP(payload_type=0x0005, source_address=source, activation_type=0)))
    return read_message(sock)


def udp_request(host, port, request):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(10)
    sock.sendto(bytes(request), (host, port))
    try:
        data, _ = sock.recvfrom(512)
        return DoIP(data)
    except socket.timeout:
        return None
    finally:
        sock.close()


def check_routing_and_tester_present(host, port):
    sock = connect(host, port)
    answer = activate(sock)
    if answer is None or answer.payload_type != 0x0006 or answer.routing_activation_response != 0x10:
        fail("routing activation", answer)
    if answer.logical_address_tester != TESTER or answer.logical_address_doip_entity != ENTITY:
        fail("routing activation addresses", answer)
    ok("routing activation")
    sock.sendall(bytes(DoIP(payload_type=0x8001, source_address=TESTER, target_address=ENTITY) / Raw(b"\x3e\x00")))
    ack = read_message(sock)
    if ack is None or ack.payload_type != 0x8002 or ack.ack_code != 0 or ack.source_address != ENTITY:
        fail("diagnostic acknowledgement", ack)
    if bytes(ack.previous_msg) != b"\x3e\x00":
        fail("acknowledgement echoes the request", ack.previous_msg)
    response = read_message(sock)
    if response is None or response.payload_type != 0x8001 or bytes(response.payload) != b"\x7e\x00":
        fail("tester present response", response)
    if response.source_address != ENTITY or response.target_address != TESTER:
        fail("response addresses", response)
    ok("tester present round trip")
    sock.close()


def check_no_takeover(host, port):
    # A second connection that never activated routing speaks under the
    # active tester's address: refused (NACK 0x02, then the close), and the
    # tester keeps its channel.
    tester = connect(host, port)
    if activate(tester).routing_activation_response != 0x10:
        fail("no takeover", "activation refused")
    intruder = connect(host, port)
    intruder.sendall(bytes(DoIP(payload_type=0x8001, source_address=TESTER, target_address=ENTITY) / Raw(b"\x3e\x00")))
    nack = read_message(intruder)
    if nack is None or nack.payload_type != 0x8003 or nack.nack_code != 0x02:
        fail("no takeover", nack)
    if not closed_by_peer(intruder):
        fail("no takeover", "the intruder stays connected")
    intruder.close()
    tester.sendall(bytes(DoIP(payload_type=0x8001, source_address=TESTER, target_address=ENTITY) / Raw(b"\x3e\x00")))
    ack = read_message(tester)
    response = read_message(tester)
    if ack is None or ack.payload_type != 0x8002 or response is None or bytes(response.payload) != b"\x7e\x00":
        fail("no takeover", (ack, response))
    ok("no takeover")
    tester.close()


GENERIC_NACKS = [
    # name, request bytes, NACK code, connection closed afterwards
    ("incorrect pattern", bytes.fromhex("0202000100000000"), 0x00, True),
    ("unknown payload type", bytes.fromhex("02fd123400000000"), 0x01, False),
    ("message too large", bytes.fromhex("02fd1234") + (0x100001).to_bytes(4, "big") + bytes(0x100001), 0x02, False),
    ("invalid payload length", bytes.fromhex("02fd000500000009") + bytes(9), 0x04, True),
]


def check_generic_nacks(host, port):
    for name, request, code, closes in GENERIC_NACKS:
        sock = connect(host, port)
        sock.sendall(request)
        answer = read_message(sock)
        if answer is None or answer.payload_type != 0x0000 or answer.nack != code:
            fail(f"generic NACK {name}", answer)
        if closes and not closed_by_peer(sock):
            fail(f"generic NACK {name} closes", "connection stayed open")
        sock.close()
        ok(f"generic NACK {name}")


def check_udp(host, port):
    for name, request in [
        ("0x0001", DoIP(payload_type=0x0001)),
        ("0x0002", DoIP(payload_type=0x0002, eid=EID)),
    ]:
        answer = udp_request(host, port, request)
        if answer is None or answer.payload_type != 0x0004 or answer.vin != VIN:
            fail(f"UDP {name}", answer)
        if answer.logical_address != ENTITY or answer.eid != EID:
            fail(f"UDP {name} fields", answer)
        ok(f"UDP {name} vehicle identification")
    answer = udp_request(host, port, DoIP(payload_type=0x4001))
    if answer is None or answer.payload_type != 0x4002 or answer.max_open_sockets != 15 or answer.node_type != 1:
        fail("UDP 0x4001", answer)
    ok("UDP 0x4001 entity status")
    answer = udp_request(host, port, DoIP(payload_type=0x4003))
    if answer is None or answer.payload_type != 0x4004:
        fail("UDP 0x4003", answer)
    ok("UDP 0x4003 power mode")


def check_broadcast(host, port):
    # A tester that does not know the entity's address asks the whole link:
    # the subnet's broadcast address (a /24 here) and the limited broadcast,
    # sent from the tester's own address on the link.
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.connect((host, port))
    own = probe.getsockname()[0]
    probe.close()
    for name, destination in [("subnet", host.rsplit(".", 1)[0] + ".255"), ("limited", "255.255.255.255")]:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.bind((own, 0))
        sock.settimeout(10)
        sock.sendto(bytes(DoIP(payload_type=0x0001)), (destination, port))
        try:
            data, sender = sock.recvfrom(512)
        except socket.timeout:
            fail(f"UDP {name} broadcast vehicle identification", "no answer")
        finally:
            sock.close()
        answer = DoIP(data)
        if answer.payload_type != 0x0004 or answer.vin != VIN or sender[0] != host:
            fail(f"UDP {name} broadcast vehicle identification", (sender, answer))
        ok(f"UDP {name} broadcast vehicle identification")


def check_alive_check(host, port):
    first = connect(host, port)
    if activate(first).routing_activation_response != 0x10:
        fail("alive check", "first activation refused")
    # Only an idle connection is asked for an alive check: let the entity
    # finish sending the activation response first.
    time.sleep(0.1)
    second = connect(host, port)
    second.sendall(bytes(DoIP(payload_type=0x0005, source_address=TESTER, activation_type=0)))
    request = read_message(first)
    if request is None or request.payload_type != 0x0007:
        fail("alive check request", request)
    first.sendall(bytes(DoIP(payload_type=0x0008, source_address=TESTER)))
    answer = read_message(second)
    if answer is None or answer.routing_activation_response != 0x03:
        fail("alive check answered: second refused", answer)
    ok("alive check")
    first.close()
    second.close()


def check_inactivity(host, port):
    # The entity's 2 s count from its accept, which comes after `start`:
    # measured from there, a tester that a busy machine holds up (scapy
    # alone takes a while to build and read a message) cannot make the
    # close look early. The upper bound allows for a close seen late.
    request = bytes(DoIP(payload_type=0x4001))  # binds a connection, answered with NACK 0x01
    start = time.monotonic()
    sock = connect(host, port)
    sock.settimeout(10)
    sock.sendall(request)
    read_message(sock)
    if not closed_by_peer(sock):
        fail("inactivity close", "connection stayed open")
    waited = time.monotonic() - start
    if not 1.9 < waited < 10:
        fail("inactivity close", f"closed after {waited:.2f} s")
    ok("inactivity close")


SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def receive_stamped(sock):
    """A datagram with the time the kernel received it: gaps between
    arrivals then do not depend on when this process got to run."""
    data, ancillary, _, _ = sock.recvmsg(512, socket.CMSG_SPACE(16))
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            seconds, nanoseconds = struct.unpack("qq", value[:16])
            return data, seconds + nanoseconds / 1e9
    return data, time.time()


def check_announcements(port, count=3):
    # Announcements go to the broadcast address once the entity is online.
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.bind(("", port))
    print("listening", flush=True)
    # The entity is set up after this line: on a busy machine that may take
    # a while.
    sock.settimeout(60)
    times = []
    while len(times) < count:
        try:
            data, arrived = receive_stamped(sock)
        except socket.timeout:
            fail("announcements", f"{len(times)} received")
        sock.settimeout(5)
        message = DoIP(data)
        if message.payload_type == 0x0004:
            times.append(arrived)
    gaps = [b - a for a, b in zip(times, times[1:])]
    if any(not 0.3 < gap < 0.8 for gap in gaps):
        fail("announcements", f"gaps {gaps}")
    try:
        sock.settimeout(1.5)
        sock.recvfrom(512)
        fail("announcements", "a fourth one")
    except socket.timeout:
        pass
    ok("three announcements")


def uds_exchange(sock, request, wait=5.0):
    """Sends one request; returns the acknowledgement and the UDS responses
    that arrive until the final one (anything but 0x7F xx 0x78), each with
    its arrival time, or until `wait` seconds pass without one."""
    sent = time.monotonic()
    sock.sendall(bytes(DoIP(payload_type=0x8001, source_address=TESTER, target_address=ENTITY) / Raw(request)))
    ack = read_message(sock)
    if ack is None or ack.payload_type != 0x8002 or ack.ack_code != 0:
        fail("diagnostic acknowledgement", ack)
    responses = []
    sock.settimeout(wait)
    try:
        while True:
            message = read_message(sock)
            if message is None:
                break
            data = bytes(message.payload)
            responses.append((time.monotonic() - sent, data))
            if not (len(data) == 3 and data[0] == 0x7F and data[2] == 0x78):
                break
    except socket.timeout:
        pass
    finally:
        sock.settimeout(5)
    return responses


def wait_until_served(sock, request=b"\x99", answer=b"\x7f\x99\x11", source=TESTER):
    """DoIP listens before the diagnostic core has its configuration, and
    until then every request is refused with a negative acknowledgement
    (0x8003): sends `request` (by default a service no configuration
    supports, which no application sees) until it is acknowledged and
    answered with `answer`, for a minute at most."""
    deadline = time.monotonic() + 60
    while True:
        sock.sendall(bytes(DoIP(payload_type=0x8001, source_address=source, target_address=ENTITY) / Raw(request)))
        ack = read_message(sock)
        if ack is not None and ack.payload_type == 0x8002 and ack.ack_code == 0:
            response = read_message(sock)
            # A loaded machine may take longer than P2 to answer: the core
            # says "response pending" (0x78) first.
            while response is not None and len(bytes(response.payload)) == 3 and \
                    bytes(response.payload)[0] == 0x7F and bytes(response.payload)[2] == 0x78:
                response = read_message(sock)
            if response is None or bytes(response.payload) != answer:
                fail("served before the checks", response)
            return
        if ack is None or ack.payload_type != 0x8003 or time.monotonic() >= deadline:
            fail("served before the checks", ack)
        time.sleep(0.2)


def expect_final(check, responses, final):
    if not responses or responses[-1][1] != final:
        fail(check, [r.hex() for _, r in responses])
    ok(check)


def check_uds(host, port):
    sock = connect(host, port)
    if activate(sock).routing_activation_response != 0x10:
        fail("routing activation", "refused")
    wait_until_served(sock)
    expect_final("forwarded service", uds_exchange(sock, b"\xba\x01\x02"), b"\xfa\x01\x02")
    expect_final("unsupported service", uds_exchange(sock, b"\x99\x00"), b"\x7f\x99\x11")
    if uds_exchange(sock, b"\x3e\x80", wait=0.5):
        fail("suppressed tester present", "answered")
    ok("suppressed tester present")
    expect_final("refused by the application", uds_exchange(sock, b"\xbc"), b"\x7f\xbc\x22")
    # P2 50 ms, adjustment 10 ms, P2* 300 ms: 0x78 at about 40 ms, then
    # every 290 ms until the answer after 800 ms.
    slow = uds_exchange(sock, b"\xbb\x08")
    expect_final("response pending then the answer", slow, b"\xfb\x08")
    pending = [at for at, data in slow if data == b"\x7f\xbb\x78"]
    if len(pending) < 2 or not 0.03 < pending[0] < 0.25:
        fail("response pending timing", [f"{at:.3f}" for at in pending])
    gaps = [b - a for a, b in zip(pending, pending[1:])]
    if any(not 0.25 < gap < 0.6 for gap in gaps):
        fail("response pending spacing", [f"{gap:.3f}" for gap in gaps])
    ok("response pending spacing")
    expect_final("served after the slow request", uds_exchange(sock, b"\xba"), b"\xfa")
    sock.close()


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    if "--uds" in sys.argv:
        check_uds(host, port)
        print("done", flush=True)
        return
    if "--announcements" in sys.argv:
        check_announcements(port)
    check_routing_and_tester_present(host, port)
    check_no_takeover(host, port)
    check_generic_nacks(host, port)
    check_udp(host, port)
    if "--broadcast" in sys.argv:
        check_broadcast(host, port)
    check_alive_check(host, port)
    if "--inactivity" in sys.argv:
        check_inactivity(host, port)
    print("done", flush=True)


if __name__ == "__main__":
    main()
