"""The trigger engine stand-in as a program: on qhb's local broker, with a
JSON-lines control port (see README.md)."""

import argparse
import json
import logging
import os
import signal
import sys
import threading

from tools.common.control_port import CommandSet, ControlPortServer
from tools.trigger_engine.engine import TriggerEngine


class Commands(CommandSet):
    def __init__(self, engine, stop):
        self.engine, self.stop = engine, stop

    def cmd_ping(self, _request):
        return {}

    def cmd_shutdown(self, _request):
        self.stop.set()
        return {}

    def cmd_triggers(self, _request):
        return {"triggers": list(self.engine.triggers().values())}

    def cmd_request_list(self, _request):
        self.engine.request_list()
        return {}

    def cmd_execute(self, request):
        if not isinstance(request.get("trigger_id"), int):
            raise ValueError("execute needs an integer trigger_id")
        return {"msg_id": self.engine.execute(request["trigger_id"], request.get("msg_id"), request.get("held"))}

    def cmd_results(self, request):
        return {"results": self.engine.results(request.get("since", 0))}

    def cmd_executes(self, request):
        return {"executes": self.engine.executes(request.get("since", 0))}

    def cmd_records(self, request):
        return {"records": self.engine.records(request.get("topic"), request.get("direction"),
                                               request.get("since", 0))}

    def cmd_errors(self, _request):
        return {"errors": self.engine.errors()}

    def cmd_last_seq(self, _request):
        return {"last_seq": self.engine.last_seq()}


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="The trigger engine stand-in on qhb's local broker: keeps the gateway's triggers, fires "
                    "those whose device conditions turn true and asks qhb to run them.")
    parser.add_argument("--broker", default="127.0.0.1:23883", help="the local broker, HOST:PORT")
    parser.add_argument("--work-dir", required=True, help="where engine_state.json and received.jsonl go")
    parser.add_argument("--control-port", type=int, default=0, help="JSON-lines control port (0: a free one)")
    parser.add_argument("--delay-unit", type=float, default=1.0, help="seconds per unit of a trigger delay")
    parser.add_argument("-v", "--verbose", action="store_true")
    args = parser.parse_args(argv)
    logging.basicConfig(level=logging.DEBUG if args.verbose else logging.INFO,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    host, _, port = args.broker.rpartition(":")
    os.makedirs(args.work_dir, exist_ok=True)
    engine = TriggerEngine(host or "127.0.0.1", int(port), os.path.join(args.work_dir, "received.jsonl"),
                           args.delay_unit).start()
    stop = threading.Event()
    commands = Commands(engine, stop)
    server = ControlPortServer(commands.handle, args.control_port, name="trigger-engine")
    server.start()
    state_file = os.path.join(args.work_dir, "engine_state.json")
    with open(state_file, "w") as f:
        json.dump({"pid": os.getpid(), "control_port": server.port, "broker": args.broker}, f)
    print("READY %s" % state_file, flush=True)
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    stop.wait()
    server.stop()
    engine.stop()
    os.unlink(state_file)
    return 0


if __name__ == "__main__":
    sys.exit(main())
