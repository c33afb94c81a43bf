#!/usr/bin/env python3
"""One websocket client that does what the test program writes on its
standard input, one line at a time, checked with python3 `websockets`
(Debian python3-websockets):

    sub <uri> [auto]     subscribe ("autosubscribe" true with "auto")
    unsub <uri> [auto]   unsubscribe
    error <uri>          wait for the next error message on <uri>

and prints "ANSWER <message>" for each (the answer to a subscribe or
unsubscribe, or the error; "ANSWER none" when nothing came within 10 s).
Messages are printed as JSON with sorted keys.

    ws_steps.py <port>
"""

import asyncio
import json
import sys

import websockets

PORT = int(sys.argv[1])


async def next_for(ws, uri, kinds, timeout=10):
    loop = asyncio.get_running_loop()
    deadline = loop.time() + timeout
    while (left := deadline - loop.time()) > 0:
        try:
            message = json.loads(await asyncio.wait_for(ws.recv(), left))
        except asyncio.TimeoutError:
            break
        if message.get("event") == uri and message.get("type") in kinds:
            return json.dumps(message, sort_keys=True)
    return "none"


async def main():
    loop = asyncio.get_running_loop()
    async with websockets.connect(f"ws://127.0.0.1:{PORT}/") as ws:
        while line := await loop.run_in_executor(None, sys.stdin.readline):
            words = line.split()
            if not words:
                continue
            verb, uri = words[0], words[1]
            if verb == "error":
                print("ANSWER " + await next_for(ws, uri, ("error",)), flush=True)
                continue
            message = {"event": uri, "type": "subscribe" if verb == "sub" else "unsubscribe"}
            if words[2:] == ["auto"]:
                message["autosubscribe"] = True
            await ws.send(json.dumps(message))
            print("ANSWER " + await next_for(ws, uri, (message["type"], "error")), flush=True)


asyncio.run(main())
