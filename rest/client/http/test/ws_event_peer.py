"""A websocket server for the client websocket tests (python3 websockets).

  ws_event_peer.py PORT_FILE [events]

Listens on 127.0.0.1 (any free port, written to PORT_FILE), with
permessage-deflate as the library offers it. For each handshake it prints
"handshake <path> | <key> | <extensions> | <host>"; each text message is
answered with "echo:" and the message, except "drop", after which the
server closes the TCP connection without a close frame, and "close", which
it answers with a close frame 1000. Runs until killed.

With "events" it speaks the REST event protocol instead and prints every
received message as "got <json>" (keys sorted): a subscribe to a path ending in "/reject"
gets an error message, one ending in "/silent" no answer, one ending in
"/cancel" a subscription response and then an unsubscription request of
the server; any other gets a subscription response and a data message
with 2000 characters. An unsubscribe is answered with status ok, a
subscribe to "/drop" aborts the TCP connection. When a connection ends it
prints "closed <path>".
"""

import asyncio
import sys

import websockets


async def serve(websocket, path=None):
    headers = websocket.request_headers
    print("handshake", websocket.path, "|", headers.get("Sec-WebSocket-Key"), "|",
          headers.get("Sec-WebSocket-Extensions"), "|", headers.get("Host"), flush=True)
    try:
        async for message in websocket:
            if message == "drop":
                websocket.transport.abort()
                return
            if message == "close":
                await websocket.close(1000)
                return
            await websocket.send("echo:" + message)
    except websockets.ConnectionClosed:
        pass
    if websocket.close_code is not None and websocket.close_code != 1006:
        print("client close", websocket.close_code, flush=True)


async def events(websocket, path=None):
    import json
    print("handshake", websocket.path, flush=True)
    try:
        async for text in websocket:
            message = json.loads(text)
            print("got", json.dumps(message, sort_keys=True, separators=(",", ":")), flush=True)
            uri = message.get("event", "")
            if message.get("type") == "subscribe":
                if uri.endswith("/drop"):
                    websocket.transport.abort()
                    return
                if uri.endswith("/silent"):
                    continue
                if uri.endswith("/reject"):
                    await websocket.send(json.dumps({"type": "error", "event": uri, "code": 404, "data": "no such event"}))
                    continue
                await websocket.send(json.dumps({"type": "subscribe", "event": uri, "status": "ok"}))
                if uri.endswith("/cancel"):
                    await websocket.send(json.dumps({"type": "unsubscribe", "event": uri}))
                    continue
                await websocket.send(json.dumps({"type": "data", "event": uri, "data": "n" * 2000}))
            elif message.get("type") == "unsubscribe" and "status" not in message:
                await websocket.send(json.dumps({"type": "unsubscribe", "event": uri, "status": "ok"}))
    except websockets.ConnectionClosed:
        pass
    finally:
        print("closed", websocket.path, flush=True)


async def main():
    handler = events if len(sys.argv) > 2 and sys.argv[2] == "events" else serve
    server = await websockets.serve(handler, "127.0.0.1", 0, max_size=1 << 21)
    port = server.sockets[0].getsockname()[1]
    with open(sys.argv[1] + ".tmp", "w") as out:
        out.write(str(port))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    await asyncio.Future()


asyncio.run(main())
