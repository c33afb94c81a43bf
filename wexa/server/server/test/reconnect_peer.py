#!/usr/bin/env python3
"""A client that keeps one event websocket at a time: it opens one, closes
it cleanly (the close handshake done) and opens the next at once.

    reconnect_peer.py <port> <websockets>

Each websocket subscribes to a path nobody serves; the server's first text
message after that is printed, one a line ("timeout" after 10 s without
one).
"""

import asyncio
import sys

import websockets


async def main(port, count):
    for _ in range(count):
        async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
            await ws.send('{"event":"/none","type":"subscribe"}')
            try:
                print(await asyncio.wait_for(ws.recv(), 10), flush=True)
            except asyncio.TimeoutError:
                print("timeout", flush=True)


asyncio.run(main(int(sys.argv[1]), int(sys.argv[2])))
