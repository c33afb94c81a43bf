#!/usr/bin/python3
"""Runs the "Try it" lines of the given READMEs against a running diagmand
with the sample configuration and diag_example, through tools/uds_request.py
itself, and checks that each prints what its README says.

Usage: try_it_tester.py UDS_REQUEST_SCRIPT README...

The READMEs are the table of cases. In a "## Try it" section:
  tools/uds_request.py 22 f1 86     # prints 62 f1 86 01 (remark)
is one request on a connection of its own with its answer;
  $ tools/uds_request.py
  > 27 01
  67 01 5a 0f c3 91
starts requests on one connection (standard input), each "> " line followed
by its answer line. An answer is the two-digit hex words up to the first
other word. The seed of 27 01 is random: its answer must be 67 01 and four
bytes, and the key of the next 27 02 is that seed with every bit inverted,
as the README's own example must show. The event manager updates DTC status
behind the answers it gives, so a 19 request is asked again, on its
connection, until its answer is the README's (10 s at most). One "ok" line
per passed case, exit 1 at the first failure.
"""

import os
import re
import select
import subprocess
import sys
import time

HEX = re.compile(r"^[0-9a-f]{2}$")


def fail(text):
    print(f"FAIL {text}", flush=True)
    sys.exit(1)


def hex_words(words):
    found = []
    for word in words:
        if not HEX.match(word):
            break
        found.append(word)
    return found


def try_it_lines(path):
    section = []
    inside = False
    with open(path, encoding="utf-8") as readme:
        for line in readme:
            if line.startswith("## "):
                inside = line.strip() == "## Try it"
            elif inside:
                section.append(line.rstrip("\n"))
    return section


def cases(path):
    """(kind, steps): kind "single" or "session"; steps [(request, answer, source)]."""
    found = []
    session = None
    pending = None
    for number, line in enumerate(try_it_lines(path), start=1):
        source = f"{os.path.basename(os.path.dirname(path))}/README.md Try it line {number}"
        words = line.split()
        if session is not None:
            if not words:
                if pending is not None:
                    fail(f"{source}: a request without its answer")
                found.append(("session", session))
                session = None
                continue
            if words[0] == ">":
                request = hex_words(words[1:])
                if not request or pending is not None:
                    fail(f"{source}: not one request: {line}")
                pending = (request, source)
                continue
            answer = hex_words(words)
            if pending is None or not answer:
                fail(f"{source}: an answer without its request: {line}")
            session.append((pending[0], answer, pending[1]))
            pending = None
            continue
        if words[:2] == ["$", "tools/uds_request.py"] and len(words) == 2:
            session = []
        elif words and words[0] == "tools/uds_request.py":
            request = hex_words(words[1:])
            rest = words[1 + len(request):]
            if not request or rest[:2] != ["#", "prints"] or not hex_words(rest[2:]):
                fail(f"{source}: expected 'tools/uds_request.py BYTES  # prints BYTES': {line}")
            found.append(("single", [(request, hex_words(rest[2:]), source)]))
    if session:
        found.append(("session", session))
    return found


class Command:
    """tools/uds_request.py with the request on its command line, once per ask."""

    def __init__(self, script):
        self.script = script

    def ask(self, request):
        done = subprocess.run([sys.executable, self.script, *request], capture_output=True, text=True, timeout=30)
        if done.returncode != 0 or done.stderr:
            fail(f"uds_request.py {' '.join(request)} ended with {done.returncode}: {done.stderr}")
        return done.stdout.split()


class Connection:
    """tools/uds_request.py reading requests from its standard input."""

    def __init__(self, script):
        self.process = subprocess.Popen([sys.executable, script], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, bufsize=1)

    def ask(self, request):
        self.process.stdin.write(" ".join(request) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        if not ready:
            fail(f"no answer to {' '.join(request)} within 30 s")
        line = self.process.stdout.readline()
        if not line:
            self.process.wait(10)
            fail(f"uds_request.py ended at {' '.join(request)}: {self.process.stderr.read()}")
        return line.split()

    def close(self):
        self.process.stdin.close()
        code = self.process.wait(30)
        errors = self.process.stderr.read()
        if code != 0 or errors:
            fail(f"uds_request.py ended with {code}: {errors}")


def run_step(connection, request, answer, source, seed):
    """Runs one step; returns the seed that a 27 01 delivered, else `seed`."""
    if request == ["27", "01"] and answer[:2] == ["67", "01"]:
        got = connection.ask(request)
        if len(got) != 6 or got[:2] != ["67", "01"] or len(answer) != 6:
            fail(f"{source}: 27 01 answered {got}, README shows {answer}; both must be 67 01 and four bytes")
        # Not unlocked yet: a seed of zeros would say it is.
        if got[2:] == ["00"] * 4:
            fail(f"{source}: a seed of zeros (already unlocked?)")
        print(f"ok 27 01 -> {' '.join(got)} ({source})", flush=True)
        return got[2:], answer[2:]
    if request[:2] == ["27", "02"] and answer == ["67", "02"]:
        if seed is None:
            fail(f"{source}: 27 02 without a seed before it")
        real_seed, shown_seed = seed
        shown_key = [f"{int(b, 16) ^ 0xFF:02x}" for b in shown_seed]
        if request[2:] != shown_key:
            fail(f"{source}: the README's key {request[2:]} is not its seed {shown_seed} inverted ({shown_key})")
        request = request[:2] + [f"{int(b, 16) ^ 0xFF:02x}" for b in real_seed]
    deadline = time.monotonic() + 10
    while True:
        got = connection.ask(request)
        if got == answer or request[0] != "19" or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    if got != answer:
        fail(f"{source}: {' '.join(request)} answered {' '.join(got)}, README says {' '.join(answer)}")
    print(f"ok {' '.join(request)} -> {' '.join(got)} ({source})", flush=True)
    return seed


def main():
    script, readmes = sys.argv[1], sys.argv[2:]
    table = [case for readme in readmes for case in cases(readme)]
    if not any(kind == "session" for kind, _ in table) or sum(len(steps) for _, steps in table) < 10:
        fail(f"the READMEs' Try it sections hold too few cases: {table}")
    # diagmand finds the application's services a moment after it starts.
    for probe in (["22", "f1", "90"], ["22", "01", "74"], ["31", "01", "02", "02"]):
        deadline = time.monotonic() + 20
        while Command(script).ask(probe)[:1] != [f"{int(probe[0], 16) + 0x40:02x}"]:
            if time.monotonic() > deadline:
                fail(f"diagmand did not find the service behind {' '.join(probe)} within 20 s")
            time.sleep(0.2)
    for kind, steps in table:
        if kind == "single":
            [(request, answer, source)] = steps
            run_step(Command(script), request, answer, source, None)
            continue
        connection = Connection(script)
        seed = None
        for request, answer, source in steps:
            seed = run_step(connection, request, answer, source, seed)
        connection.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
