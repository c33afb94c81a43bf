#!/usr/bin/python3
"""Websocket subscriptions of the example database service, with
python3-websockets as the subscriber.

Usage: subscriptions_e2e.py <sfw_db_example>, in a network namespace
without a registry. An element subscription sees
the handler's write of a taken-over update and then the element gone; a
resource subscription sees a creation and a deletion. Exit status 0 when
every check held; each failure is printed.
"""
import asyncio
import http.client
import json
import socket
import subprocess
import sys
import threading

try:
    import websockets
except ImportError:
    sys.exit("missing: the python3 websockets module (python3-websockets)")

program = sys.argv[1]
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append(what)
        print("FAIL", what, detail, flush=True)


def free_port():
    with socket.socket(socket.AF_INET6) as probe:
        probe.bind(("::1", 0))
        return probe.getsockname()[1]


def start():
    for _ in range(5):
        port = free_port()
        child = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, text=True)
        if "listening" in child.stdout.readline():
            return child, port
        # Not serving (the port was taken meanwhile): it ends by itself, and
        # one that does not is ended here.
        try:
            child.wait(10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    sys.exit("the example service did not start")


child, port = start()
NO_REGISTRY = "example service: no registry reachable at [::1]:80, trying again every 2000 ms\n"

# The rest of the service's output, read as it comes: its first registry
# attempt ends after it listens, on a busy machine only after the
# conversation below.
said = []
said_changed = threading.Condition()


def read_output():
    for line in child.stdout:
        with said_changed:
            said.append(line)
            said_changed.notify_all()


reader = threading.Thread(target=read_output, daemon=True)
reader.start()


def request(method, target, body=None):
    connection = http.client.HTTPConnection("::1", port, timeout=20)
    connection.request(method, target, None if body is None else json.dumps(body))
    response = connection.getresponse()
    text = response.read().decode()
    connection.close()
    return response.status, response.getheader("Location", ""), text


async def receive(ws):
    return json.loads(await asyncio.wait_for(ws.recv(), 20))


async def subscribe(ws, event):
    await ws.send(json.dumps({"type": "subscribe", "event": event, "interval": 0, "updatelimit": 100}))
    answer = await receive(ws)
    check("subscribe %s acknowledged" % event, answer.get("type") == "subscribe" and answer.get("status") == "ok",
          str(answer))
    return await receive(ws)


async def main():
    status, element, _ = request("POST", "/example/things", {"title": "a", "count": 1})
    check("element created", status == 201)
    async with websockets.connect("ws://[::1]:%d/example" % port) as ws:
        first = await subscribe(ws, element + "#1")
        check("element's current data first", first.get("type") == "data" and first["data"].get("count") == 1,
              str(first))

        status, _, _ = request("POST", element, {"count": 5})
        check("update taken over is 202", status == 202)
        update = await receive(ws)
        check("the handler's write reaches the element subscription",
              update.get("event") == element + "#1" and update["data"].get("count") == 5, str(update))

        listing = await subscribe(ws, "/example/things#2")
        check("resource's current list first", [t["title"] for t in listing.get("data", [])] == ["a"], str(listing))
        status, second, _ = request("POST", "/example/things", {"title": "b"})
        check("second element created", status == 201)
        update = await receive(ws)
        check("a creation reaches the resource subscription",
              sorted(t["title"] for t in update.get("data", [])) == ["a", "b"], str(update))

        status, _, _ = request("DELETE", element)
        check("element deleted", status == 200)
        seen = [await receive(ws), await receive(ws)]
        gone = [m for m in seen if m.get("event") == element + "#1"]
        listed = [m for m in seen if m.get("event") == "/example/things#2"]
        check("the element subscription hears the element gone",
              len(gone) == 1 and gone[0].get("type") == "error" and gone[0].get("code") == 410, str(seen))
        check("the resource subscription sees the deletion",
              len(listed) == 1 and [t["title"] for t in listed[0].get("data", [])] == ["b"], str(seen))


asyncio.run(main())
with said_changed:
    said_changed.wait_for(lambda: NO_REGISTRY in said, timeout=30)
child.terminate()
try:
    child.wait(20)
except subprocess.TimeoutExpired:
    # Reported below as a stop that failed, with the child ended.
    child.kill()
    child.wait()
reader.join(20)
output = "".join(said)
check("stops on SIGTERM", child.returncode == 0 and "example service: stopped" in output, output)
# The test's own network namespace has no registry: said once, no entry.
check("no registry said once", output.count(NO_REGISTRY) == 1, output)
check("nothing withdrawn", "withdrawn" not in output, output)
print("failures:", len(failures), flush=True)
sys.exit(1 if failures else 0)
