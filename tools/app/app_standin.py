"""Stand-in for phone apps on the LAN: each app plays the MQTT-SN gateway on a
UDP port of its own, finds the hub (ADVERTISE, or the "zarni" probe and
connect request), accepts its connection, pairs, opens encrypted sessions and
uses datapoints, probe and tickets, sends the gateway's requests and runs
sub-device sessions. Many apps in one process; a JSON-lines
control port drives them. See README.md beside this file.
"""

import argparse
import logging
import os
import sys

from tools.app.app_control import AppCommands
from tools.app.app_core import AppSet
from tools.common.control_port import ControlPortServer
from tools.common.standin_process import block_stop_signals, run_until_stopped

STATE_FILE = "app_standin.json"
RECORD_FILE = "records.jsonl"

log = logging.getLogger("app")


def app_options(args) -> dict:
    options = {"mode": args.mode, "protocol_version": args.protocol_version, "hub_port": args.hub_port,
               "broadcast": args.broadcast, "discovery_interval": args.interval, "key_form": args.key_form,
               "product_id": args.product_id, "long_length": args.long_length, "auto_session": args.auto_session}
    if args.mac:
        options["mac"] = args.mac
    return options


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description="Stand-in for phone apps on the LAN (MQTT-SN gateway side of the local protocol). "
                    "Writes WORKDIR/app_standin.json with its pid, control port and apps once it runs; "
                    "stops on SIGINT or SIGTERM.")
    parser.add_argument("--workdir", default=".", help="state file, record log and pcap (default .)")
    parser.add_argument("--control-port", type=int, default=0, help="control port on 127.0.0.1 (0: free)")
    parser.add_argument("--host", default="127.0.0.1", help="address the apps bind (default 127.0.0.1)")
    parser.add_argument("--apps", type=int, default=1, help="apps to create at start (default 1)")
    parser.add_argument("--port", type=int, default=0,
                        help="UDP port of the first app, the next ones follow (0: free ports)")
    parser.add_argument("--mode", type=int, choices=(5, 6), default=5,
                        help="5: advertise with ADVERTISE; 6: probe with DEVICEDETECTED (default 5)")
    parser.add_argument("--protocol-version", type=int, choices=(5, 6), default=6,
                        help="the app's protocol version (default 6)")
    parser.add_argument("--hub-port", type=int, default=10000, help="the hub's UDP port (default 10000)")
    parser.add_argument("--broadcast", default="255.255.255.255", help="where discovery goes")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between discovery packets")
    parser.add_argument("--product-id", default="", help="product id named in probes")
    parser.add_argument("--mac", default=None, help="MAC (hex) named in probes of frame type 1")
    parser.add_argument("--key-form", choices=("strong", "legacy"), default="strong",
                        help="key agreement of pairing and sessions (default strong)")
    parser.add_argument("--long-length", action="store_true", help="send every message with the 3-byte length")
    parser.add_argument("--discover", action="store_true", help="start discovery at once")
    parser.add_argument("--auto-session", action="store_true",
                        help="pair and open a session with every hub once its information came")
    parser.add_argument("--pcap", default=None, help="also write every datagram to this pcap file")
    parser.add_argument("--verbose", action="store_true", help="debug logging")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO, stream=sys.stderr,
                        format="%(asctime)s app %(levelname)s %(message)s")
    os.makedirs(args.workdir, exist_ok=True)
    block_stop_signals()
    apps = AppSet(args.host, args.pcap, os.path.join(args.workdir, RECORD_FILE))
    try:
        for number in range(args.apps):
            app = apps.add_app(None, args.port + number if args.port else 0, **app_options(args))
            log.info("%s on UDP %s:%d, gateway id %d", app.name, args.host, app.port, app.gateway_id)
        control = ControlPortServer(AppCommands(apps).handle, args.control_port, "app-control")
    except OSError as exc:
        log.error("cannot listen: %s", exc)
        apps.stop()
        return 1
    apps.start()
    control.start()
    if args.discover:
        for app in apps.apps.values():
            app.start_discovery()

    def stop():
        control.stop()
        apps.stop()

    run_until_stopped(args.workdir, STATE_FILE, {
        "pid": os.getpid(), "control_port": control.port, "host": args.host,
        "apps": [{"name": a.name, "port": a.port} for a in apps.apps.values()],
        "records": os.path.abspath(os.path.join(args.workdir, RECORD_FILE))}, stop)
    return 0


if __name__ == "__main__":
    sys.exit(main())
