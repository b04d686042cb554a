"""Python API of the app stand-in for pytest and the demo.

In the test's own process (fast, direct objects):

    from tools.app.app_core import AppSet
    with AppSet() as apps:
        app = apps.add_app(hub_port=qhb_udp_port, broadcast="127.0.0.1")
        app.start_discovery()
        app.wait_info()
        pairing = app.pair()
        app.open_session()
        app.set_datapoints([{"index": 1, "type": "bool", "value": 1}])

As a child process driven over its control port (the demo, other programs):

    with AppStandin.start(workdir, apps=2, hub_port=10000) as standin:
        app = standin.app("app1")          # the same calls, answers as JSON
        app.discovery(True)
        app.wait_connected()

Run as a program it sends one control command to a running stand-in:
    python3 -m tools.app.app_client --workdir DIR pair '{"app": "app1"}'
"""

import os
import subprocess
import sys
from typing import List, Optional

from tools.common.control_port import ControlPortClient, ControlPortError
from tools.common.process import end_process, tools_env
from tools.common import standin_process

PYTHON = "/usr/bin/python3"
STANDIN = "tools.app.app_standin"
STATE_FILE = "app_standin.json"
LOG_FILE = "app_standin.log"


class AppStandinError(ControlPortError):
    """The stand-in answered with an error, or could not be run."""


def read_state(workdir) -> Optional[dict]:
    return standin_process.read_state(workdir, STATE_FILE)


def _hex(value: Optional[bytes]) -> Optional[str]:
    return None if value is None else bytes(value).hex()


class RemoteApp:
    """One app of a stand-in process; the calls of `App` with JSON answers."""

    def __init__(self, control: ControlPortClient, name: str, hub: Optional[str] = None):
        self.control, self.name, self.hub = control, name, hub

    def call(self, cmd: str, **args) -> dict:
        args = {k: v for k, v in args.items() if v is not None}
        return self.control.call(cmd, None, app=self.name, hub=self.hub, **args)

    def describe(self) -> dict:
        return next(a for a in self.control.call("status")["apps"] if a["name"] == self.name)

    @property
    def port(self) -> int:
        return self.describe()["port"]

    def set_options(self, **options) -> dict:
        return self.call("set_options", options=options)["options"]

    def discovery(self, on: bool = True) -> None:
        self.call("discovery", on=on)

    def send_probe(self, frame_type=None, product_id=None, mac=None, version=6, host=None, port=None) -> None:
        self.call("send_probe", frame_type=frame_type, product_id=product_id, mac=mac, version=version,
                  host=host, port=port)

    def connect_request(self, to: str, port: Optional[int] = None, version: int = 6) -> None:
        self.call("connect_request", to=to, port=port, version=version)

    def wait_connected(self, timeout: float = 10.0, count: int = 1) -> dict:
        return self.call("wait_connected", timeout=timeout, count=count)

    def wait_info(self, timeout: float = 10.0) -> dict:
        return self.call("wait_info", timeout=timeout)["info"]

    def wait_session(self, timeout: float = 10.0) -> dict:
        return self.call("wait_session", timeout=timeout)["session"]

    def request_info(self, version: Optional[int] = -1, timeout: float = 10.0) -> Optional[dict]:
        return self.control.call("request_info", None, app=self.name, hub=self.hub, version=version,
                                 timeout=timeout)["info"]

    def pairing_handshake(self, key_form=None, ticket: Optional[bytes] = None, extra: Optional[bytes] = None,
                          p=None, g=None, private=None, p_bytes=None, public_bytes=None, timeout=10.0) -> dict:
        return self.call("pairing_handshake", key_form=key_form, ticket=_hex(ticket), extra=_hex(extra), p=p,
                         g=g, private=private, p_bytes=_hex(p_bytes), public_bytes=_hex(public_bytes),
                         timeout=timeout)["answer"]

    def pairing_request(self, timeout: float = 10.0) -> dict:
        return self.call("pairing_request", timeout=timeout)["answer"]

    def pair(self, key_form=None, ticket: Optional[bytes] = None, timeout: float = 10.0) -> dict:
        return self.call("pair", key_form=key_form, ticket=_hex(ticket), timeout=timeout)["pairing"]

    def forget_pairing(self, pairing: Optional[dict] = None) -> None:
        self.call("forget_pairing", pairing=pairing)

    def session_handshake(self, key_form=None, pairing=None, nonce=None, inner_nonce=None, ranges=None, p=None,
                          g=None, private=None, block: Optional[bytes] = None, timeout=10.0) -> dict:
        return self.call("session_handshake", key_form=key_form, pairing=pairing, nonce=nonce,
                         inner_nonce=inner_nonce, ranges=ranges, p=p, g=g, private=private, block=_hex(block),
                         timeout=timeout)["answer"]

    def open_session(self, key_form=None, pairing=None, timeout: float = 10.0) -> dict:
        return self.call("open_session", key_form=key_form, pairing=pairing, timeout=timeout)["session"]

    def session(self) -> Optional[dict]:
        return self.call("session")["session"]

    def set_datapoints(self, datapoints=None, name=None, timeout: float = 10.0) -> dict:
        return self.call("set_datapoints", datapoints=datapoints, name=name, timeout=timeout)["answer"]

    def get_datapoints(self, timeout: float = 10.0) -> dict:
        return self.call("get_datapoints", timeout=timeout)["answer"]

    def probe_datapoints(self, indexes: List[int], timeout: float = 10.0) -> dict:
        return self.call("probe_datapoints", indexes=indexes, timeout=timeout)["answer"]

    def get_ticket(self, timeout: float = 10.0) -> dict:
        return self.call("get_ticket", timeout=timeout)["answer"]

    def reset(self) -> None:
        self.call("reset")

    def disconnect_topic(self, reason: int = 1) -> None:
        self.call("disconnect_topic", reason=reason)

    def send_disconnect(self, duration: Optional[int] = None) -> None:
        self.call("send_disconnect", duration=duration)

    def publish_gateway(self, topic_type: int, payload_type: int, payload: bytes, timeout: float = 10.0) -> int:
        return self.call("publish_gateway", topic_type=topic_type, payload_type=payload_type,
                         payload=bytes(payload).hex(), timeout=timeout)["msg_id"]

    def publish(self, topic_type: int, data: bytes, ident=None, key: Optional[bytes] = None, framed=True,
                qos=None, timeout: float = 10.0) -> int:
        return self.call("publish", topic_type=topic_type, data=bytes(data).hex(), ident=ident, key=_hex(key),
                         framed=framed, qos=qos, timeout=timeout)["msg_id"]

    # -- gateway requests and sub-device sessions

    def gateway_request(self, payload_type: int, payload: bytes, wait: bool = True, timeout: float = 10.0):
        return self.call("gateway_request", payload_type=payload_type, payload=bytes(payload).hex(), wait=wait,
                         timeout=timeout)["answer"]

    def search_devices(self, flag=1, offset=None, limit=None, text=None, query=None, include=(), exclude=(),
                       timeout: float = 10.0) -> dict:
        return self.call("search_devices", flag=flag, offset=offset, limit=limit, text=text, query=query,
                         include=list(include), exclude=list(exclude), timeout=timeout)["answer"]

    def pair_device(self, mac: str, product_id: str, timeout: float = 10.0) -> dict:
        return self.call("pair_device", mac=mac, product_id=product_id, timeout=timeout)["answer"]

    def unpair_device(self, mac: str, product_id: str, timeout: float = 10.0) -> dict:
        return self.call("unpair_device", mac=mac, product_id=product_id, timeout=timeout)["answer"]

    def get_attribute(self, mac: str, product_id: str, attribute: int = 1, timeout: float = 10.0) -> dict:
        return self.call("get_attribute", mac=mac, product_id=product_id, attribute=attribute,
                         timeout=timeout)["answer"]

    def set_attributes(self, mac: str, product_id: str, items, timeout: float = 10.0) -> dict:
        return self.call("set_attributes", mac=mac, product_id=product_id, items=[list(i) for i in items],
                         timeout=timeout)["answer"]

    def set_device_name(self, mac: str, product_id: str, name: str, timeout: float = 10.0) -> dict:
        return self.call("set_device_name", mac=mac, product_id=product_id, name=name, timeout=timeout)["answer"]

    def list_devices(self, timeout: float = 10.0) -> dict:
        return self.call("list_devices", timeout=timeout)["answer"]

    def get_device_tickets(self, devices, timeout: float = 10.0) -> dict:
        return self.call("get_device_tickets", devices=[list(d) for d in devices], timeout=timeout)["answer"]

    def send_transparent(self, msg_type: int, text: str, timeout: float = 10.0) -> dict:
        return self.call("send_transparent", msg_type=msg_type, text=text, timeout=timeout)["answer"]

    def handshake_device(self, mac: str, product_id: str, topic_ids="auto", timeout: float = 10.0) -> dict:
        """topic_ids: "auto", None (no range) or (first id, count)."""
        ids = "none" if topic_ids is None else topic_ids if topic_ids == "auto" else list(topic_ids)
        return self.call("handshake_device", mac=mac, product_id=product_id, topic_ids=ids,
                         timeout=timeout)["answer"]

    def subdevice_sessions(self) -> List[dict]:
        return self.call("subdevice_sessions")["sessions"]

    def subdevice_set_datapoints(self, session: str, datapoints=None, name=None, via="topic",
                                 timeout: float = 10.0) -> dict:
        return self.call("subdevice_set_datapoints", session=session, datapoints=datapoints, name=name, via=via,
                         timeout=timeout)["answer"]

    def subdevice_get_datapoints(self, session: str, via="topic", timeout: float = 10.0) -> dict:
        return self.call("subdevice_get_datapoints", session=session, via=via, timeout=timeout)["answer"]

    def subdevice_probe(self, session: str, indexes: List[int], via="operation", timeout: float = 10.0) -> dict:
        return self.call("subdevice_probe", session=session, indexes=indexes, via=via, timeout=timeout)["answer"]

    def subdevice_ticket(self, session: str, via="topic", timeout: float = 10.0) -> dict:
        return self.call("subdevice_ticket", session=session, via=via, timeout=timeout)["answer"]

    def wait_subdevice_sync(self, session: str, since: int = 0, timeout: float = 10.0) -> dict:
        return self.call("wait_subdevice_sync", session=session, since=since, timeout=timeout)["sync"]

    def switch_device(self, mac: str, product_id: str, index: int, value, dp_type="bool", via="topic",
                      timeout: float = 10.0) -> dict:
        return self.call("switch_device", mac=mac, product_id=product_id, index=index, value=value,
                         dp_type=dp_type, via=via, timeout=timeout)

    def events(self, kind: Optional[int] = None, since: int = 0) -> List[dict]:
        return self.call("events", kind=kind, since=since)["events"]

    def wait_event(self, kind: Optional[int] = None, since: int = 0, timeout: float = 10.0) -> dict:
        return self.call("wait_event", kind=kind, since=since, timeout=timeout)["event"]

    def send_raw(self, data: bytes, to: Optional[str] = None) -> None:
        self.call("send_raw", data=bytes(data).hex(), to=to)

    def records(self, since: int = 0, direction: str = "in") -> List[dict]:
        return self.call("records", since=since, direction=direction)["records"]

    def frames(self, topic_type: Optional[int] = None, since: int = 0) -> List[dict]:
        return self.call("frames", topic_type=topic_type, since=since)["frames"]

    def refused(self, since: int = 0) -> List[dict]:
        return self.call("refused", since=since)["records"]

    def violations(self, since: int = 0) -> List[dict]:
        return self.call("violations", since=since)["records"]

    def wait_frame(self, topic_type: int, since: int = 0, timeout: float = 10.0) -> dict:
        return self.call("wait_frame", topic_type=topic_type, since=since, timeout=timeout)["frame"]


class AppStandin:
    """The stand-in as a child process."""

    def __init__(self, workdir: str, process: subprocess.Popen, state: dict):
        self.workdir, self._process, self.state = workdir, process, state
        self.control = ControlPortClient(state["control_port"], error=AppStandinError)

    @classmethod
    def start(cls, workdir, apps: int = 1, port: int = 0, mode: int = 5, protocol_version: int = 6,
              hub_port: int = 10000, broadcast: str = "127.0.0.1", key_form: str = "strong",
              product_id: str = "", mac: Optional[str] = None, interval: float = 1.0, discover: bool = False,
              auto_session: bool = False, pcap: Optional[str] = None, extra_args=(), timeout: float = 10.0) -> "AppStandin":
        workdir = os.path.abspath(str(workdir))
        os.makedirs(workdir, exist_ok=True)
        try:
            os.remove(os.path.join(workdir, STATE_FILE))
        except OSError:
            pass
        argv = [PYTHON, "-m", STANDIN, "--workdir", workdir, "--apps", str(apps), "--port", str(port),
                "--mode", str(mode), "--protocol-version", str(protocol_version), "--hub-port", str(hub_port),
                "--broadcast", broadcast, "--key-form", key_form, "--product-id", product_id,
                "--interval", str(interval)]
        if mac:
            argv += ["--mac", mac]
        if discover:
            argv.append("--discover")
        if auto_session:
            argv.append("--auto-session")
        if pcap:
            argv += ["--pcap", pcap]
        argv += list(extra_args)
        with open(os.path.join(workdir, LOG_FILE), "ab") as out:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=tools_env())
        state = standin_process.wait_for_state(process, workdir, STATE_FILE, timeout)
        if state is not None:
            return cls(workdir, process, state)
        end_process(process, 5)
        raise AppStandinError("the app stand-in did not start: %s" % cls._log_tail(workdir))

    @staticmethod
    def _log_tail(workdir: str) -> str:
        try:
            with open(os.path.join(workdir, LOG_FILE), encoding="utf-8", errors="replace") as handle:
                return handle.read()[-2000:]
        except OSError:
            return ""

    def stop(self, timeout: float = 10.0) -> Optional[int]:
        if self._process is None:
            return None
        process, self._process = self._process, None
        return end_process(process, timeout)

    def __enter__(self) -> "AppStandin":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    def app(self, name: str = "app1", hub: Optional[str] = None) -> RemoteApp:
        return RemoteApp(self.control, name, hub)

    def add_app(self, name: Optional[str] = None, port: int = 0, **options) -> RemoteApp:
        described = self.control.call("add_app", name=name, port=port, options=options)["app"]
        return RemoteApp(self.control, described["name"])

    def status(self) -> dict:
        return self.control.call("status")

    def records(self, app: Optional[str] = None, since: int = 0, direction: str = "in") -> List[dict]:
        return self.control.call("records", app=app, since=since, direction=direction)["records"]


def main(argv=None):
    return standin_process.command_main(argv, "Sends one command to a running app stand-in.",
                                        "status, discovery, pair, open_session, set_datapoints", STATE_FILE,
                                        AppStandinError)


if __name__ == "__main__":
    sys.exit(main())
