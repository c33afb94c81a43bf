"""A websocket server for the client websocket tests (python3 websockets).

  ws_event_peer.py PORT_FILE

Listens on 127.0.0.1 (any free port, written to PORT_FILE), with
permessage-deflate as the library offers it. For each handshake it prints
"handshake <path> | <key> | <extensions> | <host>"; each text message is
answered with "echo:" and the message, except "drop", after which the
server closes the TCP connection without a close frame, and "close", which
it answers with a close frame 1000. Runs until killed.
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


async def main():
    server = await websockets.serve(serve, "127.0.0.1", 0, max_size=1 << 21)
    port = server.sockets[0].getsockname()[1]
    with open(sys.argv[1] + ".tmp", "w") as out:
        out.write(str(port))
    import os
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    await asyncio.Future()


asyncio.run(main())
