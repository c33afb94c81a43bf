#!/usr/bin/env python3
"""A TLS client that sends its application records out of order.

    record_order_peer.py <port> <ca file> <order>

Makes the handshake with python3's ssl on memory buffers (so the raw
records are in hand), seals one record per text "r0", "r1", ... (as many
as <order> names), then sends them in <order> (for example "0,2,1" or
"0,0"), each after the echo of the one before it came back. Prints one
line per record: "echo <text>" for an echoed record, "alert <reason>" for
an alert of the server, "closed" when the server ends the connection
without one; then "done". The record sequence number is part of each
record's nonce and authentication, so a record sent out of its place (a
skipped, swapped or replayed one) must fail.
"""

import socket
import ssl
import sys


def main():
    port, ca, order = int(sys.argv[1]), sys.argv[2], [int(n) for n in sys.argv[3].split(",")]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(ca)
    context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_2
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_hostname="localhost")
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)

    def pump():
        data = outgoing.read()
        if data:
            sock.sendall(data)

    def receive():
        data = sock.recv(65536)
        if not data:
            incoming.write_eof()
            return False
        incoming.write(data)
        return True

    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            pump()
            if not receive():
                print("closed during the handshake")
                return 1
    pump()
    records = []
    for n in range(max(order) + 1):
        tls.write(f"r{n}".encode())
        records.append(outgoing.read())
    for n in order:
        sock.sendall(records[n])
        try:
            while True:
                try:
                    print("echo", tls.read(65536).decode(), flush=True)
                    break
                except ssl.SSLWantReadError:
                    if not receive():
                        print("closed", flush=True)
                        break
        except ssl.SSLError as error:
            print("alert", error.reason, flush=True)
            break
        except (ssl.SSLEOFError, ConnectionError):
            print("closed", flush=True)
            break
    print("done", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
