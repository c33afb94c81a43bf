#!/usr/bin/env python3
"""A websocket client for the event tests, driven line by line on stdin.

    ws_peer.py <port> [host]

Commands: "send <text>" sends a text message; "recv <n>" prints the next n
messages, one a line ("closed" when the server closed, "timeout" after 10 s
without one); "until <text>" prints the next messages the same way, up to
and with the first that holds <text>; "count <n>" prints "count <k>" once k
of n messages came or 2 s passed without one; "quit" closes and ends.
Prints "ready" once connected.
"""

import asyncio
import sys

import websockets


async def main(port, host):
    loop = asyncio.get_running_loop()
    async with websockets.connect(f"ws://{host}:{port}/", compression="deflate") as ws:
        print("ready", flush=True)
        while True:
            line = (await loop.run_in_executor(None, sys.stdin.readline)).rstrip("\n")
            if not line or line == "quit":
                return
            verb, _, rest = line.partition(" ")
            if verb == "send":
                await ws.send(rest)
            elif verb == "until":
                while True:
                    try:
                        message = await asyncio.wait_for(ws.recv(), 10)
                    except asyncio.TimeoutError:
                        print("timeout", flush=True)
                        break
                    except websockets.ConnectionClosed:
                        print("closed", flush=True)
                        break
                    print(message, flush=True)
                    if rest in message:
                        break
            elif verb in ("recv", "count"):
                got = 0
                for _ in range(int(rest)):
                    try:
                        message = await asyncio.wait_for(ws.recv(), 10 if verb == "recv" else 2)
                    except asyncio.TimeoutError:
                        if verb == "recv":
                            print("timeout", flush=True)
                        break
                    except websockets.ConnectionClosed:
                        if verb == "recv":
                            print("closed", flush=True)
                        break
                    got += 1
                    if verb == "recv":
                        print(message, flush=True)
                if verb == "count":
                    print(f"count {got}", flush=True)


asyncio.run(main(int(sys.argv[1]), sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"))
