#!/usr/bin/env python3
"""A websocket subscriber that holds its subscriptions, for the node tests.

    ws_holder.py <port> <subscribe message as JSON>...

Sends each subscribe message, waits for the server's answer to it (other
messages in between are passed over), prints "subscribed" once every one
was answered "ok" ("refused <answer>" otherwise), and holds the websocket
open until its standard input ends.
"""

import asyncio
import json
import sys

import websockets


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def main(port, messages):
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as ws:
        for message in messages:
            await ws.send(json.dumps(message))
            while True:
                answer = json.loads(await asyncio.wait_for(ws.recv(), 20))
                if answer.get("type") == "subscribe" and answer.get("event") == message["event"]:
                    break
            if answer.get("status") != "ok":
                say("refused " + json.dumps(answer))
                return
        say("subscribed")
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


asyncio.run(main(int(sys.argv[1]), [json.loads(text) for text in sys.argv[2:]]))
