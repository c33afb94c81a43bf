#!/usr/bin/env python3
"""Runs every "try it" line of README.md against the example server, as a
person would type it, and compares the output with the lines the README
shows under it.

The README's lines use the configured port 8480 of restsrv_example.json. So
that the check neither needs that port free on the machine nor disturbs a
server already there, the script runs itself in a network namespace of its
own (unshare --net, loopback up) and starts restsrv_example inside it.

    try_it.py <restsrv_example binary> <folder of README.md and restsrv_example.json>

Prints one line per command and "N passed, N failed" at the end; exits 1 on
any failure. Under CI=true a missing unshare or curl fails instead of being
passed over.
"""

import os
import re
import shutil
import subprocess
import sys
import time


def fail_missing(what):
    print(f"try_it: missing {what}")
    print("0 passed, 1 failed")
    sys.exit(1)


def enter_namespace():
    if os.environ.get("NX_TRY_IT_NETNS") == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    unshare = shutil.which("unshare")
    if unshare is None:
        fail_missing("unshare (util-linux)")
    env = dict(os.environ, NX_TRY_IT_NETNS="1")
    result = subprocess.run([unshare, "--net", sys.executable] + sys.argv, env=env)
    sys.exit(result.returncode)


def read_blocks(readme):
    """(command, expected lines) for each "$ " line in the Try it section."""
    text = open(readme, encoding="utf-8").read()
    section = text.split("## Try it", 1)[1].split("\n## ", 1)[0]
    cases = []
    for block in re.findall(r"```sh\n(.*?)```", section, re.S):
        current = None
        for line in block.splitlines():
            if line.startswith("$ "):
                current = [line[2:], []]
                cases.append(current)
            elif current is not None:
                current[1].append(line)
    return cases


def wait_listening(port, deadline):
    while time.monotonic() < deadline:
        probe = subprocess.run(["curl", "-s", "-o", "/dev/null", f"http://127.0.0.1:{port}/hello"])
        if probe.returncode == 0:
            return True
        time.sleep(0.05)
    return False


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    binary, folder = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("curl") is None:
        fail_missing("curl")
    enter_namespace()
    server = subprocess.Popen([binary, os.path.join(folder, "restsrv_example.json")], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, cwd=folder)
    passed = failed = 0
    try:
        if not wait_listening(8480, time.monotonic() + 20):
            print("try_it: the example does not answer on port 8480")
            return 1
        for command, expected in read_blocks(os.path.join(folder, "README.md")):
            run = subprocess.run(["bash", "-o", "pipefail", "-c", command], capture_output=True, text=True,
                                 timeout=60, cwd=folder)
            got = [line.rstrip() for line in run.stdout.splitlines()]
            want = [line.rstrip() for line in expected]
            if run.returncode == 0 and got == want:
                passed += 1
                print(f"ok   {command}")
            else:
                failed += 1
                print(f"FAIL {command}\n  exit {run.returncode}\n  want {want}\n  got  {got}\n  stderr {run.stderr.strip()}")
    finally:
        server.terminate()
        try:
            out, _ = server.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            out, _ = server.communicate()
        if server.returncode != 0:
            failed += 1
            print(f"FAIL the example ended with {server.returncode}:\n{out}")
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
