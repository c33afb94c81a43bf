#!/usr/bin/python3
"""An independent SOME/IP-SD peer for the discovery tests, on scapy.

offer                 the reference offer as hex
offer-for ADDR PORT TTL NAME   an offer of NAME at [ADDR]:PORT as hex
find-for NAME         a find of NAME as hex
parse HEX             our bytes parsed by scapy, fields as JSON
pcap HEX... PATH      the datagrams as IPv6/UDP frames on the SD port
malformed             broken packets, one "name hex" per line
"""
import json
import sys

from scapy.all import IPv6, UDP, Ether, wrpcap
from scapy.contrib.automotive.someip import (SD, SOMEIP, SDEntry_Service,
                                             SDOption_Config,
                                             SDOption_IP6_EndPoint)

SD_PORT = 30490
ITEMS = [("l6proto", "wexa"), ("otherserv", "media"), ("txtvers", "1"), ("version", "1.0")]


def header():
    return SOMEIP(srv_id=0xFFFF, sub_id=1, event_id=0x100, client_id=0, session_id=1,
                  proto_ver=1, iface_ver=1, msg_type=2, retcode=0)


def offer(addr="fd00::5", port=8080, ttl=3, items=ITEMS, **changes):
    entry = SDEntry_Service(type=1, index_1=0, index_2=0, n_opt_1=2, n_opt_2=0, srv_id=0xFFFE,
                            inst_id=1, major_ver=1, ttl=ttl, minor_ver=0)
    options = [SDOption_IP6_EndPoint(addr=addr, l4_proto=6, port=port),
               SDOption_Config(cfg_str=SDOption_Config.make_string(items))]
    sd = SD(flags=0xE0)
    sd.entry_array = [entry]
    sd.option_array = options
    for key, value in changes.items():
        setattr(sd, key, value)
    return header() / sd


def fields(data):
    pkt = SOMEIP(data)
    sd = pkt[SD]
    out = {
        "srv_id": pkt.srv_id, "method": (pkt.sub_id << 15) | pkt.event_id, "len": pkt.len,
        "session_id": pkt.session_id, "msg_type": pkt.msg_type, "flags": sd.flags,
        "entries": [], "options": [],
    }
    for e in sd.entry_array:
        out["entries"].append({"type": e.type, "srv_id": e.srv_id, "inst_id": e.inst_id,
                               "major": e.major_ver, "ttl": e.ttl, "minor": e.minor_ver,
                               "run1": [e.index_1, e.n_opt_1], "run2": [e.index_2, e.n_opt_2]})
    for o in sd.option_array:
        if isinstance(o, SDOption_IP6_EndPoint):
            out["options"].append({"ip6": o.addr, "proto": o.l4_proto, "port": o.port})
        elif isinstance(o, SDOption_Config):
            raw = bytes(o.cfg_str)
            items, p = [], 0
            while p < len(raw) and raw[p] != 0:
                items.append(raw[p + 1:p + 1 + raw[p]].decode())
                p += raw[p] + 1
            out["options"].append({"config": items})
    return out


def malformed():
    good = bytes(offer())
    cases = {
        # The entries array is 8 bytes longer than its entries.
        "entries-length-not-16": bytes(offer(len_entry_array=24)),
        # The SOME/IP length announces 20 more bytes than the datagram holds.
        "someip-length-long": good[:4] + (int.from_bytes(good[4:8], "big") + 20).to_bytes(4, "big") + good[8:],
        # The datagram ends inside the options.
        "cut-in-options": good[:-10],
        # The IPv6 option says 25 bytes, one more than it has.
        "ip6-option-length": bytes(offer(option_array=[
            SDOption_IP6_EndPoint(len=0x16, addr="fd00::5", l4_proto=6, port=8080),
            SDOption_Config(cfg_str=SDOption_Config.make_string(ITEMS))])),
        # The configuration string has no closing zero byte.
        "config-unterminated": bytes(offer(option_array=[
            SDOption_IP6_EndPoint(addr="fd00::5", l4_proto=6, port=8080),
            SDOption_Config(cfg_str=SDOption_Config.make_string(ITEMS)[:-1])])),
    }
    for name, data in cases.items():
        print(name, data.hex())


def main():
    mode = sys.argv[1]
    if mode == "offer":
        print(bytes(offer()).hex())
    elif mode == "offer-for":
        addr, port, ttl, name = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
        items = [("l6proto", "wexa"), ("otherserv", name), ("txtvers", "1"), ("version", "1.0")]
        print(bytes(offer(addr=addr, port=port, ttl=ttl, items=items)).hex())
    elif mode == "find-for":
        entry = SDEntry_Service(type=0, index_1=0, index_2=0, n_opt_1=0, n_opt_2=1, srv_id=0xFFFE,
                                inst_id=0xFFFF, major_ver=0xFF, ttl=3, minor_ver=0xFFFFFFFF)
        items = [("l6proto", "wexa"), ("otherserv", sys.argv[2]), ("txtvers", "1")]
        sd = SD(flags=0xE0)
        sd.entry_array = [entry]
        sd.option_array = [SDOption_Config(cfg_str=SDOption_Config.make_string(items))]
        print(bytes(header() / sd).hex())
    elif mode == "parse":
        print(json.dumps(fields(bytes.fromhex(sys.argv[2])), sort_keys=True))
    elif mode == "pcap":
        frames = [Ether() / IPv6(src="fd00::5", dst="ff02::1:2") / UDP(sport=SD_PORT, dport=SD_PORT) /
                  bytes.fromhex(h) for h in sys.argv[2:-1]]
        wrpcap(sys.argv[-1], frames)
    elif mode == "malformed":
        malformed()
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
