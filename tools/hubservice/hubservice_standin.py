"""Stand-in for the hub vendor's local control service.

Listens on TCP 127.0.0.1 for "!"-framed JSON, accepts the local login, answers
the adapter's requests from a home of devices loaded from a JSON file, and lets
tests drive the hub (joins, departures, pushes, status events, restarts, raw
bytes) through a JSON-lines control port. Every request is recorded with its
arrival times. See README.md beside this file.

The hub port is served by hub_service.py, against the rules of
hub_requests.py; the control port's commands are in hub_control_port.py.
"""

import argparse
import logging
import os
import sys

from tools.common.control_port import ControlPortServer
from tools.common.standin_process import block_stop_signals, run_until_stopped
from tools.hubservice.hub_control_port import Control
from tools.hubservice.hub_frames import DEFAULT_MAX_FRAME
from tools.hubservice.hub_home import Home, HomeError
from tools.hubservice.hub_service import (
    DEFAULT_SYNC_FOLLOWUPS, REQUEST_LOG_FILE, SYNC_FOLLOWUPS, HubService, checked_followups)

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_HOME = os.path.join(HERE, "homes", "demo.json")
STATE_FILE = "hubservice.json"

log = logging.getLogger("hubservice")


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Stand-in for the hub vendor's local control service: \"!\"-framed "
                    "JSON on TCP 127.0.0.1, a home of devices from a JSON file, and a "
                    "JSON-lines control port for tests. Runs until SIGINT or SIGTERM.",
        epilog="The state file %s in the work folder gives pid, port and control_port; "
               "every request is appended to %s there. See README.md." % (
                   STATE_FILE, REQUEST_LOG_FILE))
    parser.add_argument("--port", type=int, default=5000,
                        help="hub port on 127.0.0.1 (default 5000; 0 picks a free port)")
    parser.add_argument("--control-port", type=int, default=0,
                        help="control port on 127.0.0.1 (default 0: a free port)")
    parser.add_argument("--workdir", default=".",
                        help="folder for the state file and the request log (default .)")
    parser.add_argument("--home", default=DEFAULT_HOME,
                        help="home of devices, JSON (default homes/demo.json beside this file)")
    parser.add_argument("--refuse-login", action="store_true",
                        help="answer every login with status \"failed\" and close")
    parser.add_argument("--sync-followups", default=",".join(DEFAULT_SYNC_FOLLOWUPS),
                        help="messages sent unasked after the SYNC_INFO answer, comma "
                             "separated, among %s (default: none)" % ",".join(SYNC_FOLLOWUPS))
    parser.add_argument("--max-frame", type=int, default=DEFAULT_MAX_FRAME,
                        help="longest frame accepted, bytes (default %(default)s)")
    parser.add_argument("--verbose", action="store_true", help="log raw frames too")
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535 or not 0 <= args.control_port <= 65535:
        parser.error("ports are 0 to 65535")
    if args.max_frame < 64:
        parser.error("--max-frame must be at least 64")
    try:
        args.sync_followups = checked_followups([s for s in args.sync_followups.split(",") if s])
    except HomeError as exc:
        parser.error(str(exc))
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO, stream=sys.stderr,
                        format="%(asctime)s hubservice %(levelname)s %(message)s")
    try:
        home = Home.from_file(args.home)
    except HomeError as exc:
        log.error("%s", exc)
        return 2
    os.makedirs(args.workdir, exist_ok=True)
    block_stop_signals()
    service = HubService(home, args.workdir, args.port, args.refuse_login,
                         args.sync_followups, args.max_frame)
    try:
        service.start()
        control = ControlPortServer(Control(service).handle, args.control_port)
    except OSError as exc:
        log.error("cannot listen: %s", exc)
        return 1
    control.start()

    def stop():
        # The service first: its stop also wakes control commands that wait on it.
        service.stop()
        control.stop()

    run_until_stopped(args.workdir, STATE_FILE, {
        "pid": os.getpid(), "host": "127.0.0.1", "port": service.port,
        "control_port": control.port, "home": os.path.abspath(args.home),
        "request_log": os.path.abspath(os.path.join(args.workdir, REQUEST_LOG_FILE))}, stop)
    return 0


if __name__ == "__main__":
    sys.exit(main())
