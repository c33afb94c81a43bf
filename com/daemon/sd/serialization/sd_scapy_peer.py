#!/usr/bin/python3
"""An outside SOME/IP-SD peer for the SD payload tests, built on scapy.

Entries are printed one per line, numbers in hex without prefix:
  find|offer       service instance major ttl minor=M [udp=A:P] [tcp=A:P]
  subscribe|ack    service instance major ttl eventgroup=E counter=C
                   initial=0|1 [udp=A:P] [tcp=A:P] [multicast=A:P]
where the endpoints are the options that the entry's two runs refer to.

  parse HEX   decodes one SD payload (from the flags byte on)
  build       prints SD payloads that scapy builds, one line each: HEX, then
              " = " and the entry lines for it separated by ";"
  pcap FILE HEX...
              writes each whole SOME/IP message as a UDP datagram from
              192.0.2.1:30490 to 224.244.224.245:30490 into a capture file
"""
import sys

from scapy.contrib.automotive.someip import (SD, SDEntry_EventGroup, SDEntry_Service, SDOption_IP4_EndPoint,
                                             SDOption_IP4_Multicast, SDOption_IP6_EndPoint, SDOption_LoadBalance)

NAMES = {0x00: "find", 0x01: "offer", 0x06: "subscribe", 0x07: "ack"}


def endpoints(sd, entry):
    found = {}
    runs = [(entry.index_1, entry.n_opt_1), (entry.index_2, entry.n_opt_2)]
    for first, count in runs:
        for option in sd.option_array[first:first + count]:
            if option.type in (0x14, 0x16):
                found["multicast"] = "%s:%x" % (option.addr, option.port)
            elif option.type in (0x04, 0x06):
                found["udp" if option.l4_proto == 0x11 else "tcp"] = "%s:%x" % (option.addr, option.port)
    return "".join(" %s=%s" % (name, found[name]) for name in ("udp", "tcp", "multicast") if name in found)


def describe(sd):
    lines = []
    for entry in sd.entry_array:
        text = "%s %x %x %x %x" % (NAMES[entry.type], entry.srv_id, entry.inst_id, entry.major_ver, entry.ttl)
        if entry.type in (0x00, 0x01):
            text += " minor=%x" % entry.minor_ver
        else:
            # The initial-data flag is the top bit of the byte before the counter.
            text += " eventgroup=%x counter=%x initial=%d" % (entry.eventgroup_id, entry.cnt, (entry.res >> 3) & 1)
        lines.append(text + endpoints(sd, entry))
    return lines


def build():
    payloads = []
    sd = SD(flags=0x80)
    sd.set_entryArray([
        SDEntry_Service(type=0x01, index_1=0, n_opt_1=1, index_2=1, n_opt_2=1, srv_id=0x1234, inst_id=1,
                        major_ver=2, ttl=0xFFFFFF, minor_ver=9),
        SDEntry_Service(type=0x00, srv_id=0x4321, inst_id=0xFFFF, major_ver=0xFF, ttl=3, minor_ver=0xFFFFFFFF),
        SDEntry_EventGroup(type=0x06, index_1=2, n_opt_1=1, srv_id=0x1234, inst_id=1, major_ver=2, ttl=5,
                           res=0x008, cnt=3, eventgroup_id=0x10),
        SDEntry_EventGroup(type=0x07, index_1=3, n_opt_1=1, srv_id=0x1234, inst_id=1, major_ver=2, ttl=5,
                           cnt=3, eventgroup_id=0x10),
    ])
    sd.set_optionArray([
        SDOption_IP4_EndPoint(addr="192.0.2.10", l4_proto=0x11, port=30501),
        SDOption_IP4_EndPoint(addr="192.0.2.10", l4_proto=0x06, port=30502),
        SDOption_IP6_EndPoint(addr="2001:db8::7", l4_proto=0x11, port=40000),
        SDOption_IP4_Multicast(addr="239.0.0.5", l4_proto=0x11, port=30600),
    ])
    payloads.append(sd)
    sd = SD()
    sd.set_entryArray([
        SDEntry_Service(type=0x01, index_1=0, n_opt_1=2, srv_id=0x0001, inst_id=2, major_ver=1, ttl=0, minor_ver=0),
    ])
    sd.set_optionArray([SDOption_LoadBalance(priority=1, weight=2),
                        SDOption_IP4_EndPoint(addr="10.0.0.1", l4_proto=0x11, port=1)])
    payloads.append(sd)
    for sd in payloads:
        wire = bytes(sd)
        print(wire.hex() + " = " + ";".join(describe(SD(wire))))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "parse":
        print("\n".join(describe(SD(bytes.fromhex(sys.argv[2])))))
    elif len(sys.argv) == 2 and sys.argv[1] == "build":
        build()
    elif len(sys.argv) >= 4 and sys.argv[1] == "pcap":
        from scapy.all import IP, UDP, Ether, wrpcap
        wrpcap(sys.argv[2], [Ether() / IP(src="192.0.2.1", dst="224.244.224.245") / UDP(sport=30490, dport=30490) /
                             bytes.fromhex(text) for text in sys.argv[3:]])
    else:
        sys.exit(__doc__)
