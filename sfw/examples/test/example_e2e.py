#!/usr/bin/python3
"""The example database service end to end, with python3's HTTP client.

Usage: example_e2e.py <sfw_db_example>. Starts the program on a free port
of [::1], runs the request table against it and stops it with SIGTERM.
Exit status 0 when every check held; each failure is printed.
"""
import http.client
import json
import signal
import socket
import subprocess
import sys
import time

program = sys.argv[1]
failures = []


def check(what, condition, detail=""):
    if not condition:
        failures.append("%s %s" % (what, detail))
        print("FAIL", what, detail, flush=True)


def free_port():
    with socket.socket(socket.AF_INET6) as probe:
        probe.bind(("::1", 0))
        return probe.getsockname()[1]


def start():
    for _ in range(5):
        port = free_port()
        child = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = child.stdout.readline()
        if "listening" in line:
            return child, port
        child.wait(10)
    sys.exit("the example service did not start")


child, port = start()
handler_lines = []


def request(method, target, body=None):
    connection = http.client.HTTPConnection("::1", port, timeout=20)
    connection.request(method, target, body=None if body is None else json.dumps(body) if not isinstance(body, str) else body)
    response = connection.getresponse()
    text = response.read().decode()
    connection.close()
    return response.status, dict((k.lower(), v) for k, v in response.getheaders()), text


def listed():
    status, _, text = request("GET", "/example/things")
    check("list answers 200", status == 200, text)
    return json.loads(text)["data"]


def handler_calls(count):
    # The handler's lines, read until `count` more arrived.
    deadline = time.monotonic() + 20
    while len(handler_lines) < count and time.monotonic() < deadline:
        line = child.stdout.readline()
        if line.startswith("handler: "):
            handler_lines.append(line[len("handler: "):].strip())
    return handler_lines[:count]


# Creations: 201, the new element's Location and the plain ok body, the
# handler asked to clear its mapper cache and then told of the creation.
created = []
for title in ["zeta", "abc", "mid"]:
    status, headers, text = request("POST", "/example/things", {"title": title, "count": 3, "labels": ["x", "y"]})
    check("create %s is 201" % title, status == 201, text)
    check("create %s answers ok" % title, json.loads(text) == {"status": "ok"}, text)
    location = headers.get("location", "")
    check("create %s has a Location" % title, location.startswith("/example/things/"), location)
    created.append(location.rsplit("/", 1)[-1])
check("handler calls", handler_calls(6) == ["clearMapperCache example", "handleCreatedXObject example things"] * 3,
      str(handler_lines))

things = listed()
ids = [thing["id"] for thing in things]
check("list holds the three", sorted(ids) == sorted(created), str(ids))
check("list is sorted", ids == sorted(ids), str(ids))

status, _, text = request("GET", "/example/things?title=ab%25")
found = [thing["title"] for thing in json.loads(text)["data"]] if status == 200 else []
check("search ab% finds abc only", status == 200 and found == ["abc"], text)

# References: a thing owned by an owner, with the owner among its friends.
status, headers, text = request("POST", "/example/owners", {"title": "own"})
check("owner created", status == 201, text)
owner = headers.get("location", "")
status, headers, text = request("POST", "/example/things", {"title": "ref", "owner": owner, "friends": [owner]})
check("thing with references created", status == 201, text)
status, _, text = request("GET", headers.get("location", "/"))
check("element with references read", status == 200 and owner in text, text)
created.append(headers.get("location", "").rsplit("/", 1)[-1])

# Refusals leave the list as it was.
before = listed()
refusals = [
    ("POST", "/example/things", [{"title": "a"}], 400),
    ("POST", "/example/things", {"title": "a", "id": "6ba7b810-9dad-11d1-80b4-00c04fd430c8"}, 403),
    ("POST", "/example/things", {"title": "a", "uri": "/example/things/x"}, 403),
    ("POST", "/example/things", {"title": "a", "count": "many"}, 400),
    ("POST", "/example/things", '{"title":', 400),
    ("PATCH", "/example/things", None, 405),
    ("get", "/example/things", None, 405),
    ("GET", "/example/nosuch", None, 404),
]
for method, target, body, expected in refusals:
    status, _, text = request(method, target, body)
    check("%s %s %s is %d" % (method, target, json.dumps(body), expected), status == expected, "%d %s" % (status, text))
check("refusals leave the list", listed() == before)

# A batch delete with an unknown id names it and is no plain success; the
# known ones are gone.
unknown = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
status, _, text = request("DELETE", "/example/things?id=" + ",".join(created + [unknown]))
check("batch delete with an unknown id is 404", status == 404, text)
check("batch delete names the unknown id", unknown in text, text)
check("batch delete removed the known ones", listed() == [])

child.send_signal(signal.SIGTERM)
out, _ = child.communicate(timeout=20)
check("stops on SIGTERM", child.returncode == 0 and "example service: stopped" in out, "%s %s" % (child.returncode, out))
print("failures:", len(failures), flush=True)
sys.exit(1 if failures else 0)
