#!/usr/bin/python3
"""Writes SOME/IP messages over UDP into a pcap file, built with scapy.

    wire_check.py OUT.pcap SERVICE:METHOD:CLIENT:SESSION:TYPE:CODE:PAYLOAD_HEX ...

Numbers are hexadecimal. Used by the serializer's wire test, which decodes the
file again with Wireshark's SOME/IP dissector.
"""
import sys

from scapy.all import Ether, IP, UDP, Raw, wrpcap
from scapy.contrib.automotive.someip import SOMEIP

PORT = 30509


def message(fields):
    service, method, client, session, msg_type, code, payload = fields.split(":")
    method = int(method, 16)
    # scapy splits the 16-bit method id into an event flag and 15 bits.
    if method & 0x8000:
        ids = dict(sub_id=1, event_id=method & 0x7FFF)
    else:
        ids = dict(sub_id=0, method_id=method)
    header = SOMEIP(srv_id=int(service, 16), client_id=int(client, 16),
                    session_id=int(session, 16), msg_type=int(msg_type, 16),
                    retcode=int(code, 16), **ids)
    return (Ether() / IP(src="10.0.0.1", dst="10.0.0.2") / UDP(sport=PORT, dport=PORT)
            / header / Raw(load=bytes.fromhex(payload)))


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    wrpcap(sys.argv[1], [message(fields) for fields in sys.argv[2:]])
    return 0


if __name__ == "__main__":
    sys.exit(main())
