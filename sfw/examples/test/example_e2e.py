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
import threading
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
        # Standard error goes where the test's goes: a pipe nobody reads
        # would hold the child once it is full (a sanitizer's report at the
        # exit), and its lines belong in the test's log.
        child = subprocess.Popen([program, str(port)], stdout=subprocess.PIPE, text=True)
        line = child.stdout.readline()
        if "listening" in line:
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


def request(method, target, body=None, headers=None):
    connection = http.client.HTTPConnection("::1", port, timeout=20)
    text = None if body is None else body if isinstance(body, str) else json.dumps(body)
    connection.request(method, target, text, headers or {})
    response = connection.getresponse()
    text = response.read().decode()
    connection.close()
    return response.status, dict((k.lower(), v) for k, v in response.getheaders()), text


def listed():
    status, _, text = request("GET", "/example/things")
    check("list answers 200", status == 200, text)
    return json.loads(text)["data"]


def read_output():
    for line in child.stdout:
        with lock:
            output_lines.append(line.rstrip("\n"))


output_lines = []
lock = threading.Lock()
reader = threading.Thread(target=read_output, daemon=True)
reader.start()


def handler_calls(done):
    # The handler's calls so far, once done(calls) holds (or after 20 s).
    deadline = time.monotonic() + 20
    while True:
        with lock:
            calls = [line[len("handler: "):] for line in output_lines if line.startswith("handler: ")]
        if done(calls) or time.monotonic() > deadline:
            return calls
        time.sleep(0.05)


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
calls = handler_calls(lambda calls: len(calls) >= 6)
check("handler calls", calls == ["clearMapperCache example", "handleCreatedXObject example things"] * 3, str(calls))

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
owners_before = request("GET", "/example/owners")[2]
status, _, text = request("POST", "/example/owners", {"name": "no title"})
check("owner without its title is 400", status == 400 and "missing attribute" in text, "%d %s" % (status, text))
check("the missing attribute writes nothing", request("GET", "/example/owners")[2] == owners_before)
for method, target, body, expected in refusals:
    status, _, text = request(method, target, body)
    check("%s %s %s is %d" % (method, target, json.dumps(body), expected), status == expected, "%d %s" % (status, text))
check("refusals leave the list", listed() == before)

# The handler's refusal of a creation is 400 and writes nothing.
status, _, text = request("POST", "/example/things", {"title": "refused"})
check("handler refusal is 400", status == 400, text)
check("handler refusal leaves the list", listed() == before)

# An update of an element the handler takes over itself: 202.
target = "/example/things/" + created[0]
status, _, text = request("POST", target, {"count": 9})
check("update taken over by the handler is 202", status == 202, text)
calls = handler_calls(lambda calls: calls[-1:] == ["handleUpdateXObject example things"])
check("the handler saw the update last", calls[-1:] == ["handleUpdateXObject example things"], str(calls))
# The handler writes what it took over after its answer, on the same
# worker, so the next request already reads it.
status, _, text = request("GET", target)
check("the taken-over update is written", status == 200 and json.loads(text)["data"].get("count") == 9, text)

# No update names the identity: an element update or a query update with
# "id" or "uri" is 403, and the element and the list are served as before.
for where in [target, "/example/things?title=%25"]:
    for body in [{"id": "11111111-2222-4333-8444-555555555555"}, {"uri": "nonsense"}, {"count": 2, "id": created[0]}]:
        status, _, text = request("POST", where, body)
        check("POST %s %s is 403" % (where, json.dumps(body)), status == 403, "%d %s" % (status, text))
status, _, text = request("GET", target)
element = json.loads(text).get("data", {}) if status == 200 else {}
check("the element is still served with its identity",
      element.get("id") == created[0] and element.get("uri", "").endswith("/example/things/" + created[0]),
      "%d %s" % (status, text))
status, _, text = request("GET", "/example/things")
check("the list is still served", status == 200, "%d %s" % (status, text))
before = listed()

# Conditional requests: a matching tag is 304 for a read, 412 for a write.
status, headers, text = request("GET", "/example/things")
tag = headers.get("etag", "")
check("a list carries an ETag", tag != "", str(headers))
status, _, text = request("GET", "/example/things", headers={"If-None-Match": tag})
check("unchanged list is 304", status == 304, "%d %s" % (status, text))
status, _, text = request("POST", target, {"count": 1}, {"If-None-Match": "1"})
check("POST with If-None-Match is 412", status == 412, "%d %s" % (status, text))

# A version the service does not serve: 404 with the version body, also
# for a write, which then writes nothing.
version = {"Accept": "application/vnd.wexa.v2.0.0+json"}
for method, body in [("GET", None), ("POST", {"title": "v"})]:
    status, _, text = request(method, "/example/things", body, version)
    check("%s of version 2 is 404" % method, status == 404, text)
    check("%s of version 2 has the version body" % method,
          json.loads(text or "{}").get("message") == "Requested version not implemented", text)
check("a refused version writes nothing", listed() == before)

# A batch delete with an unknown id names it and is no plain success; the
# known ones are gone.
unknown = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"
status, _, text = request("DELETE", "/example/things?id=" + ",".join(created + [unknown]))
check("batch delete with an unknown id is 404", status == 404, text)
check("batch delete names the unknown id", unknown in text, text)
check("batch delete removed the known ones", listed() == [])

child.send_signal(signal.SIGTERM)
try:
    child.wait(20)
except subprocess.TimeoutExpired:
    # Reported below as a stop that failed, with the child ended.
    child.kill()
    child.wait()
reader.join(5)
check("stops on SIGTERM", child.returncode == 0 and "example service: stopped" in output_lines, str(child.returncode))
print("failures:", len(failures), flush=True)
sys.exit(1 if failures else 0)
