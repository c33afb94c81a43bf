#!/usr/bin/python3
"""An outside tester of the diagnostic extension plug-ins over DoIP: reads
every DID and runs every routine of libdiagext_keys, libdiagext_flash,
libdiagext_protect and libdiagext_emmc loaded in diagmand, whose services
the test application (diagext_application) serves in one mode.

Usage: diagext_tester.py HOST PORT MODE CALLS_FILE

MODE is the application's mode (answer, fail, hang), "absent" when no
application has run yet, or "gone" when the application has ended. One table of cases serves every mode:
  answer  the expected response; the application sees exactly the call
  fail    the negative response with the code of the called method
  hang    responses pending, then 0x10 when their limit is reached; the
          application gets the call and then a Cancel, and the same request
          once more runs again (the plug-in let go of the identifier)
  absent  0x10 at once for every case that needs the service
  gone    0x10 for every case that needs the service (until diagmand hears
          that the service went, a call may wait for its end first)
Cases that never reach a service (the plug-in refuses them itself) answer
the same in every mode. One "ok <check>" line per passed check, exit 1 at
the first failure.
"""

import os
import select
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doip", "test"))

from doip_tester import activate, connect, fail, ok, read_message, uds_exchange  # noqa: E402


def record(length):
    """The answer mode's bytes of a record of `length` bytes: 01, 02, ..."""
    return "".join(f"{i:02x}" for i in range(1, length + 1))


def did(ident, length):
    return (f"read {ident}", f"22{ident}", f"62{ident}" + record(length), f"d_{ident} Read", 0x22)


def start(ident, option, status, call_arguments, code):
    call = None if call_arguments is None else f"r_{ident} Start {call_arguments}".strip()
    return (f"start {ident} [{option}]", f"3101{ident}{option}", f"7101{ident}{status}", call, code)


def results(ident, option, length, code):
    return (f"results {ident} [{option}]", f"3103{ident}{option}", f"7103{ident}" + record(length),
            f"r_{ident} RequestResults", code)


def stop(ident, code):
    return (f"stop {ident}", f"3102{ident}", f"7102{ident}", f"r_{ident} Stop", code)


def refused(check, request, answer):
    """A request the plug-in answers itself, in every mode (no service)."""
    return (check, request, answer, None, None)


def too_short(check, request):
    """Too short for the method's parameters: 0x13 without a call, but 0x10
    while no service is known (the plug-in looks for it first)."""
    return (check, request, "7f3113", None, "short")


SIXTEEN = "".join(f"{i:02x}" for i in range(0x10, 0x20))

# (check, request, response in answer mode, expected call, code when failing)
CASES = [
    # libdiagext_keys
    did("2c55", 18),
    did("2c56", 3),
    did("2c57", 5),
    did("2c60", 5),
    start("0648", "05aabb", "", "05aabb", 0x24),
    start("0648", "05", "", "05", 0x24),
    too_short("start 0648 without its leading byte", "31010648"),
    results("0648", "", 5, 0x22),
    results("0648", "ffff", 5, 0x22),
    refused("stop of a routine without Stop", "31020648", "7f3112"),
    start("c00a", "01", "", "01", 0x24),
    results("c00a", "", 2, 0x22),
    start("c00b", "01" + SIXTEEN + "aabbcc", "", "01" + SIXTEEN, 0x24),
    too_short("start c00b one byte short", "3101c00b01" + SIXTEEN[:-2]),
    results("c00b", "", 2, 0x22),
    start("c00c", "02" + SIXTEEN, "", "02" + SIXTEEN, 0x24),
    results("c00c", "", 18, 0x22),
    start("c00d", "07ffff", "", "07", 0x24),
    results("c00d", "", 18, 0x22),
    start("c00f", "09", "", "09", 0x24),
    results("c00f", "", 11, 0x22),
    # libdiagext_flash
    start("0202", "aabbcc", "01", "aabbcc", 0x22),
    start("0202", "", "01", "", 0x22),
    start("0203", "99", record(3), "", 0x22),
    start("c00e", "05ee", "", "05", 0x24),
    too_short("start c00e without its byte", "3101c00e"),
    stop("c00e", 0x31),
    results("c00e", "", 5, 0x22),
    start("c010", "0102aabb", "", "0102aabb", 0x24),
    start("c010", "0102", "", "0102", 0x24),
    too_short("start c010 with one byte", "3101c01001"),
    stop("c010", 0x31),
    results("c010", "", 6, 0x22),
    start("ff00", "0102ff", "01", "0102", 0x22),
    too_short("start ff00 with one byte", "3101ff0001"),
    start("ff01", "", "01", "", 0x22),
    refused("results of a routine without RequestResults", "3103ff01", "7f3112"),
    # libdiagext_protect
    did("0174", 4),
    start("c004", "010203", record(2), "010203", 0x22),
    start("c004", "", record(2), "", 0x22),
    start("c005", "aabb", record(2), "", 0x22),
    start("c007", "", record(2), "", 0x22),
    start("c008", "05ff", record(4), "05", 0x22),
    too_short("start c008 without its byte", "3101c008"),
    start("c009", "07", record(6), "07", 0x22),
    too_short("start c009 without its byte", "3101c009"),
    refused("write of a read-only DID", "2e017401020304", "7f2e31"),
    # libdiagext_emmc
    did("17f0", 4),
    did("17f2", 1),
]


class Calls:
    """The lines the application appended to the calls file since the last look."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def new_lines(self, wanted, within=3.0):
        deadline = time.monotonic() + within
        while True:
            lines = []
            if os.path.exists(self.path):
                with open(self.path, encoding="ascii") as f:
                    lines = [line.strip() for line in f.read().splitlines()]
            fresh = lines[self.seen:]
            if len(fresh) >= wanted or time.monotonic() > deadline:
                self.seen = len(lines)
                return fresh
            time.sleep(0.02)


def unasked(sock, within):
    """The payload of a message that arrives within `within` seconds
    without a request of its own, or None."""
    readable, _, _ = select.select([sock], [], [], within)
    if not readable:
        return None
    extra = read_message(sock)
    return b"(closed)" if extra is None else bytes(extra.payload)


def exchange(sock, request, name):
    # Nothing may follow a final answer. Whatever came after the previous
    # one is waiting here; one that comes later still takes the place of
    # an answer (a wrong one, or one too many at the end of the run), so
    # no case has to sit out a quiet period of its own.
    extra = unasked(sock, 0)
    if extra is not None:
        fail(name + ": a message after the previous final answer", extra.hex())
    responses = uds_exchange(sock, bytes.fromhex(request), wait=10.0)
    pending = [d for _, d in responses if len(d) == 3 and d[0] == 0x7F and d[2] == 0x78]
    finals = [d.hex() for _, d in responses if not (len(d) == 3 and d[0] == 0x7F and d[2] == 0x78)]
    return pending, finals


def run_case(sock, calls, mode, case):
    check, request, answer, call, code = case
    sid = request[:2]
    reaches_service = call is not None
    if mode in ("absent", "gone"):
        expected = f"7f{sid}10" if reaches_service or code == "short" else answer
    elif mode == "fail" and reaches_service:
        expected = f"7f{sid}{code:02x}"
    elif mode == "hang" and reaches_service:
        expected = f"7f{sid}10"
    else:
        expected = answer
    rounds = 2 if mode == "hang" and reaches_service else 1
    for round_ in range(rounds):
        name = f"{mode}: {check}" + (" (again)" if round_ else "")
        pending, finals = exchange(sock, request, name)
        # The service may not have been found yet after the application
        # offered it (or after its predecessor went): then the plug-in
        # answers 0x10 at once without calling anything; asked again.
        deadline = time.monotonic() + 10
        while (round_ == 0 and mode not in ("absent", "gone") and (reaches_service or code == "short")
               and finals == [f"7f{sid}10"] and not pending and time.monotonic() < deadline
               and (mode != "fail" or expected != finals[0])):
            if calls.new_lines(1, within=0.05):
                fail(name + ": the application was called, yet 0x10 at once", finals)
            time.sleep(0.1)
            pending, finals = exchange(sock, request, name)
        if finals != [expected]:
            fail(name, finals)
        if mode == "hang" and reaches_service and not pending:
            fail(name + ": answered without responses pending", finals)
        if mode == "absent" and pending:
            fail(name + ": responses pending without a service", finals)
        wanted = []
        if mode not in ("absent", "gone") and reaches_service:
            wanted = [call] + ([call.split()[0] + " Cancel"] if mode == "hang" else [])
        seen = calls.new_lines(len(wanted), within=3.0 if wanted else 0.1)
        if seen != wanted:
            fail(name + ": calls of the application", seen)
        ok(name)


def main():
    host, port, mode, calls_path = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    calls = Calls(calls_path)
    calls.new_lines(0, within=0)
    sock = connect(host, port)
    if activate(sock).routing_activation_response != 0x10:
        fail("routing activation", "refused")
    for case in CASES:
        run_case(sock, calls, mode, case)
    extra = unasked(sock, 0.2)
    if extra is not None:
        fail(f"{mode}: a message after the last final answer", extra.hex())
    sock.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
