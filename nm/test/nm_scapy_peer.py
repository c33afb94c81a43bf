#!/usr/bin/python3
"""An outside network-management node for the daemon tests, built on scapy.

  send IFACE GROUP PORT FRAME...   sends each FRAME as one UDP datagram to the
                                   multicast GROUP (IPv4 or IPv6) on IFACE,
                                   20 ms apart
  wait-send IFACE GROUP PORT FRAME...
                                   prints "ready", then sends the frames each
                                   time a line arrives on standard input

FRAME is one of (numbers in hex, user data as hex text):
  pdu,CBV,NID,DATA          a bare NM PDU: control bits, node id, user data
  le,ID,CBV,NID,DATA        the same PDU behind an 8-byte header (PDU id, then
  be,ID,CBV,NID,DATA        payload length), little- or big-endian
  raw,HEX                   any bytes
"""
import sys
import time

import ipaddress

from scapy.all import IP, UDP, Ether, IPv6, Packet, Raw, sendp
from scapy.fields import ByteField, FieldLenField, IntField, LEFieldLenField, LEIntField, StrLenField, XByteField


class NmPdu(Packet):
    name = "NM PDU"
    fields_desc = [XByteField("cbv", 0), ByteField("nid", 0), StrLenField("user_data", b"")]


class PduHeaderBE(Packet):
    name = "PDU header (big-endian)"
    fields_desc = [IntField("pdu_id", 0), FieldLenField("length", None, length_of="pdu", fmt="!I"),
                   StrLenField("pdu", b"", length_from=lambda p: p.length)]


class PduHeaderLE(Packet):
    name = "PDU header (little-endian)"
    fields_desc = [LEIntField("pdu_id", 0), LEFieldLenField("length", None, length_of="pdu", fmt="<I"),
                   StrLenField("pdu", b"", length_from=lambda p: p.length)]


def nm_pdu(cbv, nid, data):
    return bytes(NmPdu(cbv=int(cbv, 16), nid=int(nid, 16), user_data=bytes.fromhex(data)))


def frame(description):
    kind, *fields = description.split(",")
    if kind == "pdu":
        return nm_pdu(*fields)
    if kind in ("le", "be"):
        header = PduHeaderLE if kind == "le" else PduHeaderBE
        return bytes(header(pdu_id=int(fields[0], 16), pdu=nm_pdu(*fields[1:])))
    if kind == "raw":
        return bytes.fromhex(fields[0])
    raise SystemExit(f"unknown frame {description}")


def multicast_mac(group):
    octets = ipaddress.ip_address(group).packed
    if len(octets) == 16:
        return "33:33:%02x:%02x:%02x:%02x" % tuple(octets[12:])
    return "01:00:5e:%02x:%02x:%02x" % (octets[1] & 0x7F, octets[2], octets[3])


def network_layer(group):
    if ipaddress.ip_address(group).version == 6:
        return IPv6(dst=group, hlim=1)
    return IP(dst=group, ttl=1)


def send(iface, group, port, descriptions):
    for description in descriptions:
        packet = Ether(dst=multicast_mac(group)) / network_layer(group) / UDP(sport=40400, dport=port) / Raw(frame(description))
        sendp(packet, iface=iface, verbose=False)
        time.sleep(0.02)
    print("sent", len(descriptions), flush=True)


def main(argv):
    if len(argv) < 5 or argv[0] not in ("send", "wait-send"):
        raise SystemExit(__doc__)
    iface, group, port = argv[1], argv[2], int(argv[3])
    if argv[0] == "send":
        send(iface, group, port, argv[4:])
        return
    print("ready", flush=True)
    for _ in sys.stdin:
        send(iface, group, port, argv[4:])


if __name__ == "__main__":
    main(sys.argv[1:])
