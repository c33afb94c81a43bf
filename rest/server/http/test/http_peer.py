#!/usr/bin/python3
"""An outside HTTP and websocket client for the connection tests.

Modes (the port first, then the mode):
  websocket PORT   upgrade with permessage-deflate (python websockets),
                   print the answer's extension field and the echo of two
                   messages (one below, one above the compression limit)
  exhaust PORT N   open N connections at once, keep them 1 s, close them,
                   then GET / with http.client and print the status
  keepalive PORT N N requests on one http.client connection, print each
                   status, its Connection field and the body
  upload PORT      a chunked upload and a gzip upload with http.client,
                   print each status and the body
"""
import asyncio
import gzip
import http.client
import resource
import socket
import sys
import time


def websocket(port):
    import websockets

    async def run():
        uri = "ws://127.0.0.1:%d/events" % port
        async with websockets.connect(uri, compression="deflate") as ws:
            print("extensions=" + ws.response_headers.get("Sec-WebSocket-Extensions", "<absent>"))
            for text in ("hello", "x" * 5000):
                await ws.send(text)
                echo = await ws.recv()
                print("echo=%d:%s" % (len(echo), "same" if echo == text else "differs"))

    asyncio.run(run())


def exhaust(port, count):
    # The server's descriptor limit is what is tested, not ours.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        sockets.append(s)
    time.sleep(1)
    for s in sockets:
        s.close()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    connection.request("GET", "/after")
    print("status=%d" % connection.getresponse().status)


def keepalive(port, count):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    for i in range(count):
        connection.request("GET", "/k%d" % i)
        response = connection.getresponse()
        print("status=%d connection=%s body=%s"
              % (response.status, response.getheader("Connection", "<absent>"), response.read().decode()))


def upload(port):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("POST", "/chunked", body=iter([b"abc", b"defg", b"h" * 3000]),
                       encode_chunked=True, headers={"Connection": "keep-alive"})
    response = connection.getresponse()
    print("status=%d body=%s" % (response.status, response.read().decode()[:40]))
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("POST", "/gzip", body=gzip.compress(b"z" * 100000),
                       headers={"Content-Encoding": "gzip"})
    response = connection.getresponse()
    print("status=%d body=%s" % (response.status, response.read().decode()[:40]))


if __name__ == "__main__":
    port = int(sys.argv[1])
    mode = sys.argv[2]
    if mode == "websocket":
        websocket(port)
    elif mode == "exhaust":
        exhaust(port, int(sys.argv[3]))
    elif mode == "keepalive":
        keepalive(port, int(sys.argv[3]))
    elif mode == "upload":
        upload(port)
    sys.stdout.flush()
