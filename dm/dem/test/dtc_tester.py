#!/usr/bin/python3
"""An outside tester of diagmand's DTC services over DoIP.

Usage: dtc_tester.py HOST PORT PHASE

The event behind DTC 0x123456 is reported by the test application's
DiagnosticMonitor and asks for a warning indicator once confirmed (status
bit 7); its extended data record 1 holds the occurrence counter and the
application's 16-bit "speed" (0x1234). Phases:

--new        before any result: no DTC is confirmed.
--failed     the application reports failed: the DTC is found by count,
             list, supported DTCs and its extended data.
--restarted  after a restart of diagmand, with the application quiet: the
             DTC is still stored.
--control    DTC setting off (0x85 0x02), then "off" is printed and one
             line of standard input awaited, while the application
             reports passed: the status stays; DTC setting on again
             (0x85 0x01): the passed result arrives.
--control-default DTC setting off (0x85 0x02) in the default session, a
             request after it, then "off" is printed and one line of
             standard input awaited; DTC setting on again (0x85 0x01).
--clear      0x14 clears the DTC; its extended data is gone.
--aged       after operation cycles without failure the DTC is no longer
             confirmed.
--silent     the application's "speed" answers no Read: a new failure's
             record holds the element's failure value.
--attempt    one invalid key of security level 1 (its limit is two).
--limit      a second invalid key reaches the limit: level 1 is locked.
--locked     level 1 is locked.
--three      three DTCs failed: 0x19 0x06 with all DTCs puts each DTC's
             records under its own DTC and status; 0x19 0x16 reports the
             DTCs that have the record and leaves out the one without it.
--many-failed sixteen DTCs, whose events share the application's monitors,
             are confirmed.
--clear-hung the sixteen DTCs stored, their monitors answer no InitMonitor:
             0x14 is answered positively within the response pending
             budget (one 0x78 in this configuration), and nothing is
             confirmed afterwards.
--no-dem     the event manager is not initialised: 0x19 and 0x14 are
             refused, the DCM's own services still answer.

DoIP listens before the diagnostic core has its configuration, and until
then it refuses every request: before its checks the tester asks until it
is served (wait_until_served of the DoIP tester).
Each check must be acknowledged (0x8002) and answered exactly once with the
expected bytes; "eventually" checks repeat their request until the answer
matches (the application reports every 100 ms). One "ok <check>" line per
passed check, exit 1 at the first failure.
"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doip", "test"))

from doip_tester import activate, connect, fail, ok, read_message, uds_exchange, wait_until_served  # noqa: E402

DTC = "123456"
MASK = "ff"  # the status availability mask
FORMAT = "01"  # ISO 14229-1 DTC format
ONCE, EVENTUALLY, WAIT = "once", "eventually", "wait"

NEW = [
    ("no confirmed DTC", "190108", "5901" + MASK + FORMAT + "0000", ONCE),
    ("the DTC is supported, not yet tested", "190a", "590a" + MASK + DTC + "50", ONCE),
    ("no stored extended data", "1906" + DTC + "ff", "5906" + DTC + "50", ONCE),
    ("unknown DTC", "1906" + "000001" + "ff", "7f1931", ONCE),
    ("unsupported sub-function", "1942", "7f1912", ONCE),
    ("too short", "19", "7f1913", ONCE),
]

FAILED = [
    ("the failure is confirmed", "190209", "5902" + MASK + DTC + "af", EVENTUALLY),
    ("counted", "190109", "5901" + MASK + FORMAT + "0001", ONCE),
    ("supported DTCs", "190a", "590a" + MASK + DTC + "af", ONCE),
    # The capture of the application's value runs behind the status change.
    ("extended data: occurrence counter and speed", "1906" + DTC + "ff", "5906" + DTC + "af" + "01" + "01" + "1234",
     EVENTUALLY),
    ("one record", "1906" + DTC + "01", "5906" + DTC + "af" + "01" + "01" + "1234", ONCE),
    ("a record the DTC does not have", "1906" + DTC + "02", "7f1931", ONCE),
]

RESTARTED = [
    ("still failed and confirmed after a restart, a new cycle begun", "1902ff", "5902" + MASK + DTC + "ed", ONCE),
    ("extended data restored", "1906" + DTC + "ff", "5906" + DTC + "ed" + "01" + "01" + "1234", ONCE),
]

CONTROL = [
    ("extended session", "1003", "5003003201f4", ONCE),
    ("DTC setting off", "8502ffffff", "c502", ONCE),
    ("the application reports passed", None, "off", WAIT),
    ("no change while DTC setting is off", "1902ff", "5902" + MASK + DTC + "ed", ONCE),
    ("DTC setting on", "8501ffffff", "c501", ONCE),
    ("the passed result arrives", "1902ff", "5902" + MASK + DTC + "ac", EVENTUALLY),
]

# The default session allows 0x85 (empty session lists): the end of the
# request leaves DTC setting off. "off" is printed while it is off.
CONTROL_DEFAULT = [
    ("DTC setting off in the default session", "8502ffffff", "c502", ONCE),
    ("a request after it", "3e00", "7e00", ONCE),
    ("DTC setting stays off", None, "off", WAIT),
    ("DTC setting on", "8501ffffff", "c501", ONCE),
]

CLEAR = [
    ("clear all DTCs", "14ffffff", "54", ONCE),
    ("not confirmed any more", "190108", "5901" + MASK + FORMAT + "0000", ONCE),
    ("status of a cleared DTC", "190a", "590a" + MASK + DTC + "50", ONCE),
    ("no extended data after a clear", "1906" + DTC + "ff", "5906" + DTC + "50", ONCE),
    ("a group that does not exist", "14000001", "7f1431", ONCE),
]

AGED = [
    ("aged: no longer confirmed", "190108", "5901" + MASK + FORMAT + "0000", EVENTUALLY),
]

SILENT = [
    ("a provider that does not answer leaves its failure value", "1906" + DTC + "ff",
     "5906" + DTC + "af" + "01" + "02" + "ffff", EVENTUALLY),
]

ATTEMPT = [
    ("extended session", "1003", "5003003201f4", ONCE),
    ("seed", "2701", "670111223344", ONCE),
    ("first invalid key", "27020000", "7f2735", ONCE),
]

LIMIT = [
    ("extended session", "1003", "5003003201f4", ONCE),
    ("seed", "2701", "670111223344", ONCE),
    ("the counter survived: this invalid key reaches the limit", "27020000", "7f2736", ONCE),
    ("locked", "2701", "7f2737", ONCE),
]

LOCKED = [
    ("extended session", "1003", "5003003201f4", ONCE),
    ("still locked", "2701", "7f2737", ONCE),
]

# Three DTCs failed: 0x123456 (indicator, record 1), 0x223344 (record 1),
# 0x323232 (record 2).
THREE = [
    ("three confirmed", "190109", "5901" + MASK + FORMAT + "0003", EVENTUALLY),
    ("all DTCs: each DTC's records under its own DTC and status", "1906ffffffff",
     "5906" + DTC + "af" + "01" + "01" + "1234" + "2233442f" + "01" + "01" + "1234" + "3232322f" + "02" + "01",
     EVENTUALLY),
    ("record 1 of the DTCs that have it", "191601", "591601" + DTC + "af" + "011234" + "2233442f" + "011234", ONCE),
    ("record 2 of the one DTC that has it", "191602", "591602" + "3232322f" + "01", ONCE),
]

MANY_FAILED = [
    ("sixteen confirmed", "190109", "5901" + MASK + FORMAT + "0010", EVENTUALLY),
]

# The clear's InitMonitor calls get no reply; the clear's flush must not wait
# for them.
CLEAR_HUNG = [
    ("sixteen stored", "190109", "5901" + MASK + FORMAT + "0010", ONCE),
    ("clear all DTCs while the monitors hang", "14ffffff", "54", ONCE),
    ("nothing confirmed after the clear", "190108", "5901" + MASK + FORMAT + "0000", ONCE),
]

NO_DEM = [
    ("DTC count refused", "190108", "7f1931", ONCE),
    ("clear refused", "14ffffff", "7f1422", ONCE),
    ("session control still served", "1003", "5003003201f4", ONCE),
]

PHASES = {"--new": NEW, "--failed": FAILED, "--restarted": RESTARTED, "--control": CONTROL,
          "--control-default": CONTROL_DEFAULT, "--clear": CLEAR,
          "--three": THREE, "--many-failed": MANY_FAILED, "--clear-hung": CLEAR_HUNG,
          "--aged": AGED, "--silent": SILENT, "--attempt": ATTEMPT, "--limit": LIMIT, "--locked": LOCKED,
          "--no-dem": NO_DEM}


def finals_of(sock, request):
    responses = uds_exchange(sock, bytes.fromhex(request))
    return [data for _, data in responses if not (len(data) == 3 and data[0] == 0x7F and data[2] == 0x78)]


def nothing_follows(sock, check):
    sock.settimeout(0.3)
    try:
        extra = read_message(sock)
        if extra is not None:
            fail(check + " (a second answer)", bytes(extra.payload).hex())
    except socket.timeout:
        pass
    finally:
        sock.settimeout(5)


def run_check(sock, check, request, expected, mode):
    if mode == WAIT:
        print(expected, flush=True)
        sys.stdin.readline()
        # The application's reports of the next 100 ms periods reach the DEM.
        time.sleep(1.0)
        ok(check)
        return
    deadline = time.monotonic() + (15 if mode == EVENTUALLY else 0)
    while True:
        finals = finals_of(sock, request)
        if len(finals) > 1:
            fail(check, [r.hex() for r in finals])
        if finals == [bytes.fromhex(expected)]:
            break
        if time.monotonic() >= deadline:
            fail(check, [r.hex() for r in finals])
        time.sleep(0.2)
    nothing_follows(sock, check)
    ok(check)


def main():
    host, port, phase = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sock = connect(host, port)
    if activate(sock).routing_activation_response != 0x10:
        fail("routing activation", "refused")
    wait_until_served(sock)
    for check, request, expected, mode in PHASES[phase]:
        run_check(sock, check, request, expected, mode)
    sock.close()
    print("done", flush=True)


if __name__ == "__main__":
    main()
