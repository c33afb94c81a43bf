#!/usr/bin/env python3
"""A stand-in execution manager for the client tests: serves one socket of
the execution protocol (text messages, each ended by a NUL) the way a
misbehaving or busy manager would. Prints "ready" once it listens.

    fake_execmand.py <socket folder> <mode>

silent  state socket: reads requests, never answers
silent_recovery  the same on the recovery action socket
late    state socket: answers the first request 1.5 s late ("late") and
        prints "late answer sent", then every further one at once ("fresh")
close   state socket: reads one request and closes the connection
burst   process notification socket: after a 3000 request, sends 400
        process state notifications in one go
half    process notification socket: after a 3000 request, sends the start
        of a process state notification and never its end
quiet   process notification socket: reads the 3000 request, sends nothing
bad     process notification socket: after a 3000 request, sends in one go
        two notifications, a text that is none, and a third notification
closing process notification socket: after a 3000 request, one
        notification; the connection closes at the next request
fg_closing  function-group notification socket: the same after a 5000
        request, with a 5002 notification
"""
import os
import socket
import sys
import time

SOCKETS = {
    "silent": "state_client.0.sock",
    "silent_recovery": "recovery_action_client.0.sock",
    "late": "state_client.0.sock",
    "close": "state_client.0.sock",
    "burst": "process_notification_client.0.sock",
    "half": "process_notification_client.0.sock",
    "quiet": "process_notification_client.0.sock",
    "bad": "process_notification_client.0.sock",
    "closing": "process_notification_client.0.sock",
    "fg_closing": "functiongroup_notification_client.0.sock",
}

# What the notification modes send once the client's request came in, and
# whether the connection closes at the client's next request (so that the
# client has read what came before the close).
SENDS = {
    "quiet": (b"", False),
    "bad": (b"3002\napp_0\n2\n10\n0\n\0" b"3002\napp_1\n2\n11\n0\n\0" b"1100\nnot a notification\n\0"
            b"3002\napp_3\n2\n13\n0\n\0", False),
    "closing": (b"3002\napp_a\n2\n7\n0\n\0", True),
    "fg_closing": (b"5002\nMachineState\nRunning\n1\n\0", True),
}


def frames(conn, buffer):
    """The next complete message and the rest of the buffer."""
    while b"\0" not in buffer:
        data = conn.recv(4096)
        if not data:
            return None, b""
        buffer += data
    text, _, rest = buffer.partition(b"\0")
    return text.decode(), rest


def main():
    folder, mode = sys.argv[1], sys.argv[2]
    path = os.path.join(folder, SOCKETS[mode])
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    print("ready", flush=True)
    conn, _ = server.accept()
    buffer = b""
    if mode == "burst":
        text, buffer = frames(conn, buffer)
        assert text == "3000\n", text
        conn.sendall(b"".join(b"3002\napp_%d\n2\n%d\n0\n\0" % (i, i) for i in range(400)))
        time.sleep(30)
        return
    if mode in SENDS:
        text, buffer = frames(conn, buffer)
        assert text.startswith("5000\n" if mode == "fg_closing" else "3000\n"), text
        data, closes = SENDS[mode]
        conn.sendall(data)
        if closes:
            frames(conn, buffer)
            conn.close()
        time.sleep(30)
        return
    if mode == "half":
        text, buffer = frames(conn, buffer)
        assert text == "3000\n", text
        conn.sendall(b"3002\napp_a\n2\n")
        time.sleep(30)
        return
    answered = 0
    while True:
        text, buffer = frames(conn, buffer)
        if text is None:
            return
        if mode in ("silent", "silent_recovery"):
            continue
        if mode == "close":
            conn.close()
            time.sleep(30)
            return
        if answered == 0:
            time.sleep(1.5)
            conn.sendall(b"1100\nlate\n\0")
            print("late answer sent", flush=True)
        else:
            conn.sendall(b"1100\nfresh\n\0")
        answered += 1


if __name__ == "__main__":
    main()
