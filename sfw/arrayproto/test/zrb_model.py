#!/usr/bin/python3
"""An independent model of the ZRB wire format, used by the tests.

Each input line is "<schema> <hex>": the schema's letters name the values in
the bytes (B/b unsigned/signed byte, W/w word, L/l long, f float, d double,
n half byte, 6/8 byte blocks, s string, H array header, E array element).
Each output line holds the decoded values, " | ", and the bytes this model
encodes from them; a line it cannot decode answers "ERROR <reason>".
"""
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.half = None

    def take(self, n):
        if self.half is not None:
            raise ValueError("half byte open")
        if self.pos + n > len(self.data):
            raise ValueError("read past end")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def nibble(self):
        if self.half is None:
            if self.pos >= len(self.data):
                raise ValueError("read past end")
            self.half = self.data[self.pos] & 0x0F
            return self.data[self.pos] >> 4
        low = self.half
        self.half = None
        self.pos += 1
        return low


def le(chunk, signed):
    return int.from_bytes(chunk, "little", signed=signed)


def read_string(r):
    first = r.take(1)[0]
    length = first
    if first & 0x80:
        length = ((first & 0x7F) << 8) | r.take(1)[0]
    return r.take(length)


def write_string(content):
    n = len(content)
    if n > 0x7FFF:
        raise ValueError("string too long")
    prefix = bytes([n]) if n < 128 else bytes([0x80 | (n >> 8), n & 0xFF])
    return prefix + content


def read_header(r):
    flags = r.nibble()
    ra = r.nibble()
    i16, p, b, s = (flags >> 3) & 1, (flags >> 2) & 1, (flags >> 1) & 1, flags & 1
    if i16:
        start, count = le(r.take(2), False), le(r.take(2), False)
    else:
        start, count = r.take(1)[0], r.take(1)[0]
    return [i16, p, b, s, ra, start, count]


def write_header(h):
    i16, p, b, s, ra, start, count = h
    out = bytes([(i16 << 7) | (p << 6) | (b << 5) | (s << 4) | ra])
    if i16:
        return out + start.to_bytes(2, "little") + count.to_bytes(2, "little")
    return out + bytes([start & 0xFF, count & 0xFF])


def decode(schema, data):
    r = Reader(data)
    values, out = [], b""
    nibbles = []
    for kind in schema:
        if kind == "n":
            value = r.nibble()
            values.append(str(value))
            nibbles.append(value)
            if len(nibbles) == 2:
                out += bytes([(nibbles[0] << 4) | nibbles[1]])
                nibbles = []
            continue
        if kind in "BbWwLl":
            width = {"B": 1, "b": 1, "W": 2, "w": 2, "L": 4, "l": 4}[kind]
            value = le(r.take(width), kind.islower())
            values.append(str(value))
            out += value.to_bytes(width, "little", signed=kind.islower())
        elif kind == "f":
            value = struct.unpack(">f", r.take(4))[0]
            values.append("%.17g" % value)
            out += struct.pack(">f", value)
        elif kind == "d":
            value = struct.unpack(">d", r.take(8))[0]
            values.append("%.17g" % value)
            out += struct.pack(">d", value)
        elif kind in "68":
            chunk = r.take(int(kind))
            values.append(chunk.hex())
            out += chunk
        elif kind == "s":
            content = read_string(r)
            values.append("s:" + content.hex())
            out += write_string(content)
        elif kind == "H":
            h = read_header(r)
            values.append("H:" + ",".join(map(str, h)))
            out += write_header(h)
        elif kind == "E":
            h = read_header(r)
            pos = le(r.take(4), False)
            values.append("E:" + ",".join(map(str, h + [pos])))
            out += write_header(h) + pos.to_bytes(4, "little")
        else:
            raise ValueError("unknown kind " + kind)
    if r.half is not None or nibbles:
        raise ValueError("half byte open at end")
    if r.pos != len(data):
        raise ValueError("%d bytes left" % (len(data) - r.pos))
    return " ".join(values) + " | " + out.hex()


for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    schema, _, text = line.partition(" ")
    try:
        print(decode(schema, bytes.fromhex(text)))
    except ValueError as error:
        print("ERROR", error)
    sys.stdout.flush()
print("END")
