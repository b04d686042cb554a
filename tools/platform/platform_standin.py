"""Stand-in for the cloud IoT platform: its MQTT broker (plain and TLS, with
the device credential check), the binary device protocol and the HTTPS API.

Run:      python3 -m tools.platform.platform_standin [--work-dir DIR] [--mqtt-port N]
                              [--mqtt-tls-port N] [--https-port N] [--control-port N] [...]
          Runs until SIGINT or SIGTERM (or the control command "shutdown").
          When everything listens, DIR/platform_state.json holds the ports,
          the CA file and the pid, and "READY <state file>" is printed.
Control:  python3 -m tools.platform.platform_standin ctl --work-dir DIR COMMAND [NAME=VALUE ...]
          Sends one control command and prints its JSON answer; a VALUE that
          reads as JSON is taken as JSON, otherwise as text.
"""

import argparse
import json
import logging
import os
import signal
import sys
import tempfile

from tools.common.control_port import ControlPortClient
from tools.platform.zarni_platform.standin import DEFAULT_PRODUCTS, DEFAULT_SCENES, STATE_FILE, Standin


def _run_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="platform_standin.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work-dir", help="state, certificates, logs and records (default: a new temporary dir)")
    parser.add_argument("--mqtt-port", type=int, default=0, help="plain MQTT listener (0: a free port)")
    parser.add_argument("--mqtt-tls-port", type=int, default=0, help="MQTT over TLS listener (0: a free port)")
    parser.add_argument("--https-port", type=int, default=0, help="HTTPS API (0: a free port)")
    parser.add_argument("--control-port", type=int, default=0, help="control interface (0: a free port)")
    parser.add_argument("--products", default=DEFAULT_PRODUCTS, help="products, certificates and platform tokens")
    parser.add_argument("--scenes", default=DEFAULT_SCENES, help="scenes served at start ('' for none)")
    parser.add_argument("--tz-minutes", type=int, default=0, help="time zone of the platform time, minutes east of UTC")
    parser.add_argument("-v", "--verbose", action="store_true", help="debug logging")
    return parser


def run(argv) -> int:
    args = _run_parser().parse_args(argv)
    work_dir = args.work_dir or tempfile.mkdtemp(prefix="zarni-platform-")
    os.makedirs(work_dir, exist_ok=True)
    logging.basicConfig(filename=os.path.join(work_dir, "platform.log"),
                        level=logging.DEBUG if args.verbose else logging.INFO,
                        format="%(asctime)s %(levelname)s %(name)s: %(message)s")
    standin = Standin(work_dir, args.products, args.scenes or None, args.mqtt_port, args.mqtt_tls_port,
                      args.https_port, args.control_port, args.tz_minutes)
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda signum, frame: standin.stop_requested.set())
    try:
        standin.start()
    except Exception as exc:
        print("platform_standin: cannot start: %s" % exc, file=sys.stderr)
        return 1
    print("READY %s" % standin.state_file, flush=True)
    try:
        while not standin.stop_requested.wait(0.5):
            pass
    finally:
        standin.stop()
    return 0


def _value(text: str):
    try:
        return json.loads(text)
    except json.JSONDecodeError:
        return text


def ctl(argv) -> int:
    parser = argparse.ArgumentParser(prog="platform_standin.py ctl", description="send one control command")
    parser.add_argument("--work-dir", help="the stand-in's work dir (its state file gives the port)")
    parser.add_argument("--port", type=int, help="the control port")
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("command")
    parser.add_argument("arguments", nargs="*", metavar="NAME=VALUE")
    args = parser.parse_args(argv)
    port = args.port
    if port is None:
        if not args.work_dir:
            parser.error("give --work-dir or --port")
        with open(os.path.join(args.work_dir, STATE_FILE), "r", encoding="utf-8") as f:
            port = json.load(f)["control_port"]
    request = {"cmd": args.command}
    for item in args.arguments:
        name, sep, value = item.partition("=")
        if not sep:
            parser.error("argument %r is not NAME=VALUE" % item)
        request[name] = _value(value)
    answer = ControlPortClient(port).answer(request, args.timeout)
    print(json.dumps(answer, ensure_ascii=False))
    return 0 if answer.get("ok") else 1


def main(argv) -> int:
    if argv and argv[0] == "ctl":
        return ctl(argv[1:])
    return run(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
