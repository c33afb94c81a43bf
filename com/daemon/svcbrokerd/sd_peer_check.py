#!/usr/bin/python3
"""A remote ECU for svcbrokerd's SOME/IP bridge, built on scapy's SOME/IP
and SD layers.

  sd_peer_check.py GROUP PORT PCAP

The daemon's SD endpoint is 127.0.0.1:PORT and its group GROUP:PORT; its
manifest offers the local echo test service as service 0x1234 instance 1
v1.0 (UDP 127.0.0.1:30601, TTL 3, initial wait 10 to 50 ms, two repetitions
from 100 ms, cyclic 1000 ms; methods echo 1, fail 2, slow 3) and requires
service 0x2222 instance 1 v1 with the same methods (find after 20 ms, one
repetition after 100 ms, eventgroup 5 with event 0x8001 for its UDP port
30602). The test starts the local provider before this peer's first check
and the local consumer of the remote service once "ok offers ..." is
printed. Prints "ready" once it listens, then one "ok ..." line per check
passed; exits 1 at the first failure, 77 without scapy. Every SD message the
daemon sent is written to PCAP for a dissector check.
"""
import socket
import struct
import sys
import time

try:
    from scapy.all import IP, UDP, Ether, wrpcap
    from scapy.contrib.automotive.someip import (SD, SOMEIP, SDEntry_EventGroup, SDEntry_Service,
                                                 SDOption_IP4_EndPoint, SDOption_IP4_Multicast)
except ImportError:
    sys.exit(77)

# A message may come this much before its time (the two stamps are taken
# apart) and, on a loaded two-core machine, this much after it: the daemon
# starts each repetition's timer once the one before is sent, so the gaps
# are measured, and the exact schedule is the virtual clock tests' work.
TOLERANCE = 0.06
LATE = 0.2
TTL_FOREVER = 0xFFFFFF

group, port, pcap = sys.argv[1], int(sys.argv[2]), sys.argv[3]
daemon = ("127.0.0.1", port)
captured = []


def fail(text):
    sys.stderr.write("FAIL " + text + "\n")
    wrpcap(pcap, captured)
    sys.exit(1)


def check(condition, text):
    if not condition:
        fail(text)


def ok(text):
    print("ok " + text, flush=True)


# The group member: sees what the daemon sends to the group.
member = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
member.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
member.bind((group, port))
member.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                  socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
# The peer's own SD endpoint: sends both ways and gets the daemon's answers.
node = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
node.bind(("127.0.0.1", 0))
# Each datagram's arrival as the kernel stamped it: on a busy machine this
# script may take the datagram long after it came, which would move the
# times it checks.
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)
for stamped in (member, node):
    stamped.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
node.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
node.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
# The service this peer offers: requests of the daemon's gateway arrive here.
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind(("127.0.0.1", 0))
# A remote client of the service the daemon offers.
client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
client.bind(("127.0.0.1", 0))
print("ready", flush=True)


def receive(sock, deadline):
    """The next SD message from the daemon as (time, header fields, SD), or None."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data, ancillary, _, sender = sock.recvmsg(4096, socket.CMSG_SPACE(16))
        except socket.timeout:
            return None
        if sender != daemon:
            continue
        at = time.monotonic()
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                seconds, nanoseconds = struct.unpack("qq", value[:16])
                # The stamp is on the wall clock: moved onto the monotonic one
                # by how long ago it was.
                at -= max(0.0, time.time() - (seconds + nanoseconds / 1e9))
        destination = group if sock is member else "127.0.0.1"
        dport = port if sock is member else node.getsockname()[1]
        captured.append(Ether() / IP(src="127.0.0.1", dst=destination) / UDP(sport=port, dport=dport) / data)
        check(len(data) >= 16 + 12, "SD message of %d bytes" % len(data))
        service, method, length, client, session, proto, iface, kind, code = struct.unpack(">HHIHHBBBB", data[:16])
        check((service, method, client, proto, iface, kind, code) == (0xFFFF, 0x8100, 0, 1, 1, 2, 0),
              "SD header %s" % data[:16].hex())
        check(length == len(data) - 8, "length field %d for %d bytes" % (length, len(data)))
        return at, session, SD(data[16:])


def entries(sd, kind):
    return [entry for entry in sd.entry_array if entry.type == kind]


def endpoint_of(sd, entry):
    found = []
    for first, count in ((entry.index_1, entry.n_opt_1), (entry.index_2, entry.n_opt_2)):
        for option in sd.option_array[first:first + count]:
            found.append((option.addr, option.l4_proto, option.port))
    return found


def gaps_close_to(times, expected):
    gaps = [b - a for a, b in zip(times, times[1:])]
    return len(gaps) == len(expected) and all(e - TOLERANCE <= g <= e + LATE for g, e in zip(gaps, expected))


sessions = {"multicast": 0, "unicast": 0}


def next_session(channel, session, flags):
    sessions[channel] += 1
    check(session == sessions[channel], "%s session %d, expected %d" % (channel, session, sessions[channel]))
    check(flags == 0xC0, "%s flags %#x before any wrap" % (channel, flags))


# 1. What the daemon sends to the group from its start.
offers, finds = [], []
first = receive(member, time.monotonic() + 30)
check(first is not None, "no SD message from the daemon")
start = first[0]
message = first
while message is not None:
    at, session, sd = message
    next_session("multicast", session, sd.flags)
    for entry in entries(sd, 0x01):
        check((entry.srv_id, entry.inst_id, entry.major_ver, entry.minor_ver, entry.ttl) == (0x1234, 1, 1, 0, 3),
              "offer entry %s" % entry.summary())
        check(endpoint_of(sd, entry) == [("127.0.0.1", 0x11, 30601)], "offer endpoint %s" % endpoint_of(sd, entry))
        offers.append(at)
    check(not entries(sd, 0x00), "a find before any local process looked for the service")
    # Four offers, the last 1.3 s after the first when nothing is late; the
    # fifth comes a second later.
    message = receive(member, start + 1.6 + 3 * LATE) if len(offers) < 4 else None
ok("first multicast message has session 1 and the reboot flag; sessions count up by one")
check(gaps_close_to(offers, [0.1, 0.2, 1.0]), "offer times %s" % [round(t - offers[0], 3) for t in offers])
ok("offers repeat after 100 and 200 ms, then every 1000 ms, with TTL 3")

# 1b. A local process looks for the required service: the finds start.
deadline = time.monotonic() + 10
while len(finds) < 2:
    message = receive(member, deadline)
    check(message is not None, "finds %s" % finds)
    at, session, sd = message
    next_session("multicast", session, sd.flags)
    for entry in entries(sd, 0x00):
        check((entry.srv_id, entry.inst_id, entry.major_ver, entry.minor_ver, entry.ttl) ==
              (0x2222, 1, 1, 0xFFFFFFFF, TTL_FOREVER), "find entry %s" % entry.summary())
        finds.append(at)
check(gaps_close_to(finds, [0.1]), "find times %s" % [round(t - finds[0], 3) for t in finds])
ok("a local find starts two finds, 100 ms apart")


def send(datagram, to=daemon):
    node.sendto(bytes(datagram), to)


peer_session = [0]


def sd_message(entry_list, options=()):
    peer_session[0] += 1
    sd = SD(flags=0xC0)
    sd.set_entryArray(list(entry_list))
    sd.set_optionArray(list(options))
    return SOMEIP(session_id=peer_session[0]) / sd


def find_ours():
    return SDEntry_Service(type=0x00, srv_id=0x1234, inst_id=0xFFFF, major_ver=0xFF, ttl=3, minor_ver=0xFFFFFFFF)


def expect_offer_answers(count, text):
    deadline = time.monotonic() + 2
    answered = 0
    while answered < count:
        message = receive(node, deadline)
        check(message is not None, text + ": %d of %d answers" % (answered, count))
        at, session, sd = message
        next_session("unicast", session, sd.flags)
        for entry in entries(sd, 0x01):
            check((entry.srv_id, entry.inst_id, entry.ttl) == (0x1234, 1, 3), "answer %s" % entry.summary())
            answered += 1


# 2. A find by unicast is answered by unicast.
send(sd_message([find_ours()]))
expect_offer_answers(1, "unicast find")
ok("a unicast find gets a unicast offer, session 1 with the reboot flag")

# 2b. As a remote client: a request to the local provider through the
# gateway is answered with client and session kept, type 0x80.
def request(service, method, client_id, session, payload, kind=0x00):
    return struct.pack(">HHIHHBBBB", service, method, len(payload) + 8, client_id, session, 1, 1, kind, 0) + payload


def answer_to(sock, deadline):
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            data, sender = sock.recvfrom(4096)
        except socket.timeout:
            return None
        return data, sender


served = ("127.0.0.1", 30601)
payload = struct.pack(">I", 3) + b"\x01\x02\x03"
client.sendto(request(0x1234, 1, 0x0007, 0x0042, payload), served)
answer = answer_to(client, time.monotonic() + 5)
check(answer is not None, "no response from the gateway")
response = SOMEIP(answer[0])
check((response.srv_id, response.sub_id, response.method_id, response.client_id, response.session_id,
       response.msg_type, response.retcode) == (0x1234, 0, 1, 7, 0x42, 0x80, 0), "response %s" % answer[0][:16].hex())
check(bytes(response.payload) == payload, "echoed %s" % bytes(response.payload).hex())
ok("a remote request reaches the local provider; the response keeps client and session, type 0x80")
client.sendto(request(0x1234, 0x0099, 1, 1, b""), served)
check(answer_to(client, time.monotonic() + 0.3) is None, "an unknown method was answered")
ok("a request for an unknown method gets no answer")

# 3. We offer the service the daemon requires; a local consumer calls it,
# gets an application error, and subscribes its event.
# TTL 30 while the service is in use, so a slow machine does not lose it on
# the way; a last offer of TTL 2 below is left to expire.
def offer_ours(ttl):
    offer = SDEntry_Service(type=0x01, index_1=0, n_opt_1=1, srv_id=0x2222, inst_id=1, major_ver=1, ttl=ttl,
                            minor_ver=0)
    send(sd_message([offer], [SDOption_IP4_EndPoint(addr="127.0.0.1", l4_proto=0x11, port=server.getsockname()[1])]),
         (group, port))


offer_ours(30)

echo_request = answer_to(server, time.monotonic() + 30)
check(echo_request is not None, "no request from the local consumer")
data, gateway = echo_request
header = struct.unpack(">HHIHHBBBB", data[:16])
check((header[0], header[1], header[3], header[4], header[5], header[6], header[7]) == (0x2222, 1, 0, 1, 1, 1, 0),
      "echo request header %s" % data[:16].hex())
check(gateway == ("127.0.0.1", 30602), "request from %s" % (gateway,))
server.sendto(data[:14] + b"\x80\x00" + data[16:], gateway)
ok("the local consumer's call arrives as a request from UDP 30602, client 0, session 1")

fail_request = answer_to(server, time.monotonic() + 10)
check(fail_request is not None, "no second request")
data = fail_request[0]
check(struct.unpack(">HH", data[:4]) == (0x2222, 2), "fail request header %s" % data[:16].hex())
# Application error 42 travels as return code 42 + 31 with its data.
error = data[:4] + struct.pack(">I", 9) + data[8:14] + b"\x81\x49" + b"\x07"
server.sendto(error, gateway)
ok("an error response with return code 0x49 answers the second call")

message = receive(node, time.monotonic() + 30)
check(message is not None, "no subscribe after the local subscription")
at, session, sd = message
next_session("unicast", session, sd.flags)
subscribes = entries(sd, 0x06)
check(len(subscribes) == 1, "subscribes %s" % sd.entry_array)
subscribe = subscribes[0]
check((subscribe.srv_id, subscribe.inst_id, subscribe.major_ver, subscribe.eventgroup_id, subscribe.ttl) ==
      (0x2222, 1, 1, 5, TTL_FOREVER), "subscribe %s" % subscribe.summary())
check(endpoint_of(sd, subscribe) == [("127.0.0.1", 0x11, 30602)], "subscribe endpoint %s" % endpoint_of(sd, subscribe))
ok("the local subscription becomes a subscribe of eventgroup 5 for UDP 127.0.0.1:30602")
# The acknowledgement names a group of the eventgroup's own: the gateway
# joins it, and the later notifications go there only.
chosen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
chosen.bind(("127.0.0.1", 0))
events = (group, chosen.getsockname()[1])
chosen.close()
ack = SDEntry_EventGroup(type=0x07, index_1=0, n_opt_1=1, srv_id=0x2222, inst_id=1, major_ver=1, ttl=TTL_FOREVER,
                         cnt=subscribe.cnt, eventgroup_id=5)
send(sd_message([ack], [SDOption_IP4_Multicast(addr=events[0], l4_proto=0x11, port=events[1])]))
server.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton("127.0.0.1"))
server.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)
for value in range(1, 31):
    to = gateway if value <= 15 else events
    server.sendto(request(0x2222, 0x8001, 0, 0, struct.pack(">I", value), kind=0x02), to)
    time.sleep(0.05)
ok("notifications 1 to 15 sent to the subscriber, 16 to 30 to the acknowledged group")
offer_ours(2)

# 4. Malformed datagrams, then two messages in one datagram.
header = SOMEIP(session_id=50) / SD(flags=0xC0)
whole = bytes(sd_message([find_ours()]))
bad_version = bytearray(whole)
bad_version[12] = 0x02
short_length = bytearray(whole[:16])
short_length[4:8] = struct.pack(">I", 4)
truncated = whole[:len(whole) - 10]
entries_overrun = bytearray(whole)
entries_overrun[16 + 4:16 + 8] = struct.pack(">I", 0x1000)
for datagram in (b"\x00" * 3, bytes(short_length), bytes(bad_version), truncated, bytes(entries_overrun),
                 bytes(header)[:16 + 8], b"\xff" * 1400):
    send(datagram)
send(bytes(sd_message([find_ours()])) + bytes(sd_message([find_ours()])))
expect_offer_answers(2, "two finds in one datagram")
ok("after malformed datagrams both finds of one datagram are answered")
send(sd_message([find_ours()]))
expect_offer_answers(1, "find after the malformed ones")
ok("still answering")

wrpcap(pcap, captured)
