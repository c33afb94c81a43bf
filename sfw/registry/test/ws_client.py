"""A websocket client of the registry's tests: subscribes to an event and
prints "ready", then each message it receives as one line of sorted JSON.
Arguments: the websocket URL, the event, the number of messages to print."""

import asyncio
import json
import sys

import websockets


async def main():
    url, event, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    async with websockets.connect(url) as ws:
        await ws.send(json.dumps({"type": "subscribe", "event": event}))
        print("ready", flush=True)
        for _ in range(count):
            message = await asyncio.wait_for(ws.recv(), 20)
            print(json.dumps(json.loads(message), sort_keys=True), flush=True)


asyncio.run(main())
