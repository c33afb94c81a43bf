#!/usr/bin/env python3
"""A websocket subscriber that waits for the latest state of one object.

    ws_latest.py <port> <uri> <field>=<value>...

Subscribes to <uri>, prints "subscribed" once the server accepts, then reads
data messages until one holds every <field> with its integer <value>: prints
"latest" and exits 0. Twenty seconds without such a message: prints
"stale" with the last data seen and exits 1.
"""

import asyncio
import json
import sys

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main(port, uri, wanted):
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
        await ws.send(json.dumps({"event": uri, "type": "subscribe"}))
        last = None
        while True:
            answer = json.loads(await asyncio.wait_for(ws.recv(), 20))
            if answer.get("type") == "subscribe" and answer.get("event") == uri:
                break
            if answer.get("type") == "data":
                last = answer.get("data")
        if answer.get("status") != "ok":
            say("refused " + json.dumps(answer))
            sys.exit(1)
        say("subscribed")
        while True:
            if isinstance(last, dict) and all(last.get(k) == v for k, v in wanted.items()):
                say("latest")
                return
            try:
                message = json.loads(await asyncio.wait_for(ws.recv(), 20))
            except asyncio.TimeoutError:
                say("stale " + json.dumps(last))
                sys.exit(1)
            if message.get("type") == "data" and message.get("event") == uri:
                last = message.get("data")


wanted = {}
for pair in sys.argv[3:]:
    name, value = pair.split("=", 1)
    wanted[name] = int(value)
asyncio.run(main(int(sys.argv[1]), sys.argv[2], wanted))
