#!/usr/bin/python3
"""An outside SOME/IP peer for the message tests, built on scapy.

  parse HEX...  decodes each message and prints one line per message:
                service method length client session protocol interface type
                return_code payload_hex (numbers in decimal)
  build         prints datagrams that scapy builds, one line each:
                HEX, then " = " and the lines that `parse` would print for
                the messages in it, separated by ";"
"""
import sys

from scapy.contrib.automotive.someip import SOMEIP


def describe(message):
    return " ".join(str(value) for value in (
        message.srv_id, message.method_id if message.sub_id == 0 else message.event_id | 0x8000,
        message.len, message.client_id, message.session_id, message.proto_ver, message.iface_ver,
        message.msg_type, message.retcode)) + " " + bytes(message.payload).hex()


def parse(texts):
    for text in texts:
        print(describe(SOMEIP(bytes.fromhex(text))))


def build():
    datagrams = [
        [SOMEIP(srv_id=0x1234, method_id=0x0421, client_id=0x10, session_id=1, iface_ver=2,
                msg_type=0x00) / b"\x01\x02\x03"],
        [SOMEIP(srv_id=0x4321, sub_id=1, event_id=0x0001, iface_ver=1, msg_type=0x02) / b"\xff",
         SOMEIP(srv_id=0x4321, method_id=0x0007, client_id=0x22, session_id=0xFFFF, iface_ver=1,
                msg_type=0x80, retcode=0x21)],
        [SOMEIP(srv_id=0xFFFF, sub_id=1, event_id=0x0100, msg_type=0x02) / bytes(12)],
    ]
    for messages in datagrams:
        wire = b"".join(bytes(message) for message in messages)
        print(wire.hex() + " = " + ";".join(describe(SOMEIP(bytes(message))) for message in messages))


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "parse":
        parse(sys.argv[2:])
    elif len(sys.argv) == 2 and sys.argv[1] == "build":
        build()
    else:
        sys.exit(__doc__)
