"""Python API for the hub stand-in: start and stop it as a child process, and
drive it through its JSON-lines control port.

    from tools.hubservice.hubservice_client import HubService
    with HubService(workdir) as hub:          # starts on free ports
        connect the adapter to hub.port ...
        hub.wait_login()
        hub.join(3022)
        log = hub.requests(opcode="SETUP_NODE")

Run as a program it sends one control command to a running stand-in:
    python3 -m tools.hubservice.hubservice_client --workdir DIR join '{"product_id": 3022}'
"""

import base64
import os
import signal
import subprocess
import sys

from tools.common.control_port import ControlPortClient, ControlPortError
from tools.common.process import end_process, tools_env
from tools.common import standin_process
from tools.hubservice.hub_frames import encode

STANDIN = "tools.hubservice.hubservice_standin"
PYTHON = "/usr/bin/python3"
STATE_FILE = "hubservice.json"
LOG_FILE = "hubservice.log"


class HubServiceError(ControlPortError):
    """The stand-in answered a command with an error, or could not be run."""


def frame(message):
    """The bytes of one frame as the hub sends them."""
    return encode(message)


def split_bytes(data, parts):
    """Cuts data into `parts` pieces of nearly equal length (none empty)."""
    parts = max(1, min(parts, len(data)))
    size, extra = divmod(len(data), parts)
    pieces, start = [], 0
    for index in range(parts):
        end = start + size + (1 if index < extra else 0)
        pieces.append(data[start:end])
        start = end
    return pieces


def gaps(requests):
    """Seconds between consecutive entries of a request log (monotonic clock)."""
    return [b["mono"] - a["mono"] for a, b in zip(requests, requests[1:])]


def read_state(workdir):
    return standin_process.read_state(workdir, STATE_FILE)


class HubServiceControl:
    """Commands to a running stand-in over its control port."""

    def __init__(self, control_port, host="127.0.0.1"):
        self.control = ControlPortClient(control_port, host, HubServiceError)

    @property
    def control_port(self):
        return self.control.port

    def call(self, cmd, _timeout=None, **args):
        """Runs one command; returns the answer, raises HubServiceError on an error."""
        return self.control.call(cmd, _timeout, **args)

    # Inspection

    def ping(self):
        return self.call("ping")

    def status(self):
        return self.call("status")

    def requests(self, opcode=None, since=0):
        """Requests received: dicts with seq, conn, mono, wall, raw, nodeid,
        opcode, arg, requester, logged_in, and refused (why the request differs
        from what its opcode takes, or None)."""
        return self.call("requests", opcode=opcode, since=since)["requests"]

    def malformed(self, since=0):
        return self.call("malformed", since=since)["malformed"]

    def sent(self, since=0):
        return self.call("sent", since=since)["sent"]

    def clear_log(self):
        self.call("clear_log")

    def home(self):
        return self.call("home")["home"]

    def wait_login(self, timeout=10.0, logins=None):
        """Waits for a logged-in client, or until `logins` logins happened in all."""
        return self.call("wait_login", timeout=timeout, logins=logins)

    def wait_request(self, opcode=None, count=1, since=0, timeout=10.0):
        """Waits for `count` requests (of `opcode`) after seq `since`; returns them."""
        return self.call("wait_request", opcode=opcode, count=count, since=since,
                         timeout=timeout)["requests"]

    def set(self, refuse_login=None, fail_opcodes=None, sync_followups=None):
        return self.call("set", refuse_login=refuse_login, fail_opcodes=fail_opcodes,
                         sync_followups=sync_followups)

    # Events at the hub; each returns the number of clients reached

    def event(self, opcode, arg="*", nodeid="*", status="success"):
        return self.call("event", opcode=opcode, arg=arg, nodeid=nodeid,
                         status=status)["delivered"]

    def join(self, product_id, **options):
        """A device joins: options mac, operate_type, channels, indoor_units,
        force (join with the channel closed), steps. Returns the answer with
        "device" and "central_ac_gw"."""
        return self.call("join", product_id=product_id, **options)

    def install_code(self, **options):
        """A user scanned an install code (options code, mac): the hub sends
        "ADD_INSTALL_CODE" unasked from its Zigbee 3.0 gateway's node."""
        return self.call("install_code", **options)["delivered"]

    def leave(self, mac):
        return self.call("leave", mac=mac)["delivered"]

    def push_sync(self):
        return self.call("push_sync")["delivered"]

    def push_hw_info(self, mac, online_status):
        return self.call("push_hw_info", mac=mac, online_status=online_status)["delivered"]

    def status_event(self, nodeid, status=None, opcode=None, arg=None):
        return self.call("status_event", nodeid=nodeid, status=status, opcode=opcode, arg=arg)

    def press(self, nodeid, state=None):
        """A switch pressed at the wall: toggles, or sets "ON"/"OFF"."""
        return self.call("press", nodeid=nodeid, state=state)["state"]

    def delete_room(self, room_id):
        self.call("delete_room", room_id=room_id)

    def send_raw(self, chunks, delay_ms=0, to_all=False):
        """Sends bytes (or texts) as they are, one chunk per send."""
        encoded = [base64.b64encode(c if isinstance(c, bytes) else c.encode("utf-8")).decode()
                   for c in chunks]
        return self.call("raw", _timeout=10 + len(chunks) * delay_ms / 1000.0,
                         chunks_b64=encoded, delay_ms=delay_ms, to_all=to_all)["delivered"]

    def send_split(self, message, parts=2, delay_ms=50):
        return self.send_raw(split_bytes(frame(message), parts), delay_ms)

    def send_merged(self, messages):
        return self.send_raw([b"".join(frame(m) for m in messages)])

    def restart(self, down_seconds=2.0):
        """Drops every client and refuses connections for down_seconds."""
        return self.call("restart", down_seconds=down_seconds)["dropped"]


class HubService(HubServiceControl):
    """The stand-in as a child process."""

    def __init__(self, workdir, home=None, port=0, refuse_login=False,
                 sync_followups=None, extra_args=()):
        super().__init__(None)
        self.workdir = workdir
        self.home_path = home
        self.requested_port = port
        self.refuse_login = refuse_login
        self.sync_followups = sync_followups
        self.extra_args = list(extra_args)
        self.process = None
        self.port = None
        self.log_path = os.path.join(workdir, LOG_FILE)

    def command_line(self):
        argv = [PYTHON, "-m", STANDIN, "--port", str(self.requested_port), "--workdir", self.workdir]
        if self.home_path:
            argv += ["--home", self.home_path]
        if self.refuse_login:
            argv.append("--refuse-login")
        if self.sync_followups is not None:
            argv += ["--sync-followups", ",".join(self.sync_followups)]
        return argv + self.extra_args

    def start(self, timeout=10.0):
        os.makedirs(self.workdir, exist_ok=True)
        state_path = os.path.join(self.workdir, STATE_FILE)
        if os.path.exists(state_path):
            os.remove(state_path)
        with open(self.log_path, "ab") as log_file:
            self.process = subprocess.Popen(self.command_line(), stdin=subprocess.DEVNULL,
                                            stdout=log_file, stderr=subprocess.STDOUT, env=tools_env())
        state = standin_process.wait_for_state(self.process, self.workdir, STATE_FILE, timeout)
        if state is not None:
            self.port = state["port"]
            self.control.port = state["control_port"]
            return self
        if self.process.poll() is not None:
            raise HubServiceError("stand-in exited with %d:\n%s" % (self.process.returncode, self.log_text()))
        self.stop()
        raise HubServiceError("stand-in did not start within %s s" % timeout)

    def stop(self, timeout=10.0, sig=signal.SIGTERM):
        """Stops the stand-in with a signal; returns its exit status."""
        if self.process is None:
            return None
        return end_process(self.process, timeout, sig)

    def log_text(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as handle:
                return handle.read()
        except OSError:
            return ""

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    return standin_process.command_main(argv, "Sends one command to a running hub stand-in.",
                                        "status, requests, join, press, restart", STATE_FILE, HubServiceError)


if __name__ == "__main__":
    sys.exit(main())
