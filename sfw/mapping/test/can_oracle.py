#!/usr/bin/python3
"""An independent model of the CAN message database, decoding with scapy.

Reads frames from standard input, one a line: "<can id> <aeIndication>
<bytes in hex or ->". For each frame it writes what the database must report,
in order, and then "END":
  S <signal id> <valid> <raw value stored>   a signal observer call
  M <can id> <valid>                         a message observer call
A frame is valid when aeIndication is 0. The first valid frame after start
or after an invalid phase reports every signal (of its multiplexer page),
later valid frames the changed ones; an invalid frame decodes nothing and,
on the change from valid, reports every signal as invalid with the value
of the last valid frame. A signal that reaches beyond the frame reads 0.
"""

import sys

try:
    from scapy.fields import ConditionalField
    from scapy.layers.can import LEUnsignedSignalField, SignalPacket
except ImportError:
    print("MISSING scapy")
    sys.exit(3)

# (message, CAN id, [(signal id, start bit, length, page or None)]); the
# signals in signal id order.
TABLE = [
    ("BCM_04", 0x12DD546F, [(0x40000000, 16, 8, None), (0x40000001, 24, 8, None), (0x40000002, 32, 8, None)]),
    ("BEM_02", 0x663, [(0x40000003, 7, 1, None), (0x40000004, 58, 1, None)]),
    ("Blinkmodi_02", 0x366, [(0x40000005, 27, 1, None), (0x40000006, 28, 1, None)]),
    ("Dimmung_01", 0x5F0, [(0x40000007, 0, 8, None), (0x40000008, 8, 7, None), (0x40000009, 15, 1, None),
                           (0x4000000A, 16, 7, None)]),
    ("EA_02", 0x1F0, [(0x4000000B, 22, 2, None)]),
    ("Gateway_71", 0x3DA, [(0x4000000F, 9, 2, None), (0x40000010, 24, 16, None), (0x40000011, 12, 1, None),
                           (0x40000012, 41, 1, None), (0x40000013, 42, 1, None), (0x40000014, 43, 13, None),
                           (0x40000015, 56, 1, None), (0x40000016, 1, 1, None), (0x40000017, 3, 1, None),
                           (0x40000018, 40, 1, None), (0x40000019, 2, 1, None)]),
    ("Gateway_73", 0x3DC, [(0x4000001A, 46, 1, None)]),
    ("Motor_14", 0x3BE, [(0x4000001B, 26, 1, None)]),
    ("Diagnose_01", 0x6B2, [(0x4000001C, 8, 20, None), (0x4000001D, 28, 7, None), (0x4000001E, 35, 4, None),
                            (0x4000001F, 39, 5, None), (0x40000020, 44, 5, None), (0x40000021, 49, 6, None),
                            (0x40000022, 55, 6, None)]),
    ("Klemmen_Status_01", 0x3C0, [(0x40000023, 17, 1, None), (0x40000024, 16, 1, None)]),
    ("VIN_01", 0x6B4, [(0x40000025, 0, 2, None),
                       (0x40000026, 8, 8, 2), (0x40000027, 8, 8, 1), (0x40000029, 16, 8, 2), (0x4000002A, 16, 8, 1),
                       (0x4000002C, 24, 8, 2), (0x4000002D, 24, 8, 1), (0x4000002F, 32, 8, 2), (0x40000030, 32, 8, 1),
                       (0x40000032, 40, 8, 2), (0x40000033, 40, 8, 1), (0x40000034, 40, 8, 0), (0x40000035, 48, 8, 2),
                       (0x40000036, 48, 8, 1), (0x40000037, 48, 8, 0), (0x40000038, 56, 8, 2), (0x40000039, 56, 8, 1),
                       (0x4000003A, 56, 8, 0)]),
    ("MainUnit_01", 0x481, [(0x4000003B, 12, 4, None), (0x4000003C, 16, 5, None), (0x4000003D, 31, 1, None)]),
    ("Personalisierung_01", 0x16A9540A, [(0x4000003E, 12, 4, None), (0x4000003F, 16, 4, None),
                                         (0x40000040, 20, 4, None), (0x40000041, 24, 2, None),
                                         (0x40000042, 26, 2, None), (0x40000043, 28, 2, None),
                                         (0x40000044, 30, 1, None), (0x40000045, 31, 1, None),
                                         (0x40000046, 32, 4, None), (0x40000047, 36, 2, None),
                                         (0x40000048, 38, 8, None), (0x40000049, 46, 8, None)]),
    ("DiETa_01", 0x353, [(0x4000004A, 16, 2, None), (0x4000004B, 48, 4, None)]),
    ("ESP_21", 0xFD, [(0x4000004C, 0, 8, None), (0x4000004D, 8, 4, None), (0x4000004E, 12, 10, None),
                      (0x4000004F, 22, 1, None), (0x40000050, 23, 1, None), (0x40000051, 24, 1, None),
                      (0x40000052, 25, 3, None), (0x40000053, 28, 1, None), (0x40000054, 29, 1, None),
                      (0x40000055, 30, 1, None), (0x40000056, 31, 1, None), (0x40000057, 32, 16, None),
                      (0x40000058, 48, 1, None), (0x40000059, 49, 1, None), (0x4000005A, 50, 1, None),
                      (0x4000005B, 51, 2, None), (0x4000005C, 53, 1, None), (0x4000005D, 54, 1, None),
                      (0x4000005E, 55, 1, None), (0x4000005F, 56, 1, None), (0x40000060, 57, 1, None),
                      (0x40000061, 58, 1, None), (0x40000062, 59, 1, None), (0x40000063, 60, 1, None),
                      (0x40000064, 61, 1, None), (0x40000065, 62, 1, None), (0x40000066, 63, 1, None)]),
    ("LiSi_01", 0x16A954BB, [(0x40000067, 58, 4, None)]),
    ("BCM_Taster_02", 0x598, [(0x40000068, 16, 4, None)]),
    ("MFL_02", 0x230, [(0x40000069, 14, 4, None)]),
    ("TSG_FT_02", 0x3E5, [(0x4000006A, 30, 4, None)]),
]

MUX = "s%08X" % 0x40000025


def packet_class(name, signals):
    fields = []
    for sid, start, length, page in signals:
        field = LEUnsignedSignalField("s%08X" % sid, 0, start, length)
        if page is not None:
            field = ConditionalField(field, lambda pkt, page=page: getattr(pkt, MUX) == page)
        fields.append(field)
    return type(name, (SignalPacket,), {"fields_desc": fields})


class Message:
    def __init__(self, name, signals):
        self.cls = packet_class(name, signals)
        self.signals = signals
        self.valid = False
        self.values = {sid: 0 for sid, _, _, _ in signals}

    def handle(self, frame, valid, out, can_id):
        previous = self.valid
        self.valid = valid
        same = valid == previous
        if valid:
            decoded = self.cls(frame + b"\x00" * (8 - len(frame))) if len(frame) < 8 else self.cls(frame)
            mux = self.raw(decoded, frame, MUX, 0, 2) if MUX in [f.name for f in self.cls.fields_desc] else None
            for sid, start, length, page in self.signals:
                if page is not None and mux != page:
                    continue
                value = self.raw(decoded, frame, "s%08X" % sid, start, length)
                if not same or value != self.values[sid]:
                    self.values[sid] = value
                    out.append("S %d 1 %d" % (sid, value))
        elif previous:
            for sid, _, _, _ in self.signals:
                out.append("S %d 0 %d" % (sid, self.values[sid]))
        out.append("M %d %d" % (can_id, 1 if valid else 0))

    @staticmethod
    def raw(decoded, frame, field, start, length):
        # scapy reads missing bytes as zeros; the database reads a signal
        # that does not fit the frame as 0.
        if (start + length - 1) // 8 >= len(frame):
            return 0
        value = getattr(decoded, field)
        return int(value) if value is not None else 0


def main():
    messages = {can_id: Message(name, signals) for name, can_id, signals in TABLE}
    out = []
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        can_id, indication = int(parts[0]), int(parts[1])
        frame = b"" if parts[2] == "-" else bytes.fromhex(parts[2])
        message = messages.get(can_id)
        if message is not None:
            message.handle(frame[:8], indication == 0, out, can_id)
        out.append("F")
    out.append("END")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
