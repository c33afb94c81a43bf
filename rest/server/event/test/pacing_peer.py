#!/usr/bin/env python3
"""A websocket subscriber that stamps what it receives, for the pacing tests.

    pacing_peer.py <port> <event uri> <update limit ms>

Subscribes to the event with the update limit, prints "ready" once the
server said "ok" to it, then one line per message that follows:
"<monotonic seconds> <message>", until the server closes or stdin ends.
"""

import asyncio
import json
import sys
import time

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main(port, uri, limit):
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
        await ws.send(json.dumps({"event": uri, "type": "subscribe", "updatelimit": limit}))
        answer = json.loads(await asyncio.wait_for(ws.recv(), 20))
        if answer.get("status") != "ok":
            say("refused " + json.dumps(answer))
            return
        say("ready")
        loop = asyncio.get_running_loop()
        stdin_done = loop.run_in_executor(None, sys.stdin.read)
        while True:
            receive = asyncio.ensure_future(ws.recv())
            done, _ = await asyncio.wait({receive, stdin_done}, return_when=asyncio.FIRST_COMPLETED)
            if receive not in done:
                receive.cancel()
                return
            try:
                message = receive.result()
            except websockets.ConnectionClosed:
                say("closed")
                return
            say("%.6f %s" % (time.monotonic(), message))


asyncio.run(main(int(sys.argv[1]), sys.argv[2], int(sys.argv[3])))
