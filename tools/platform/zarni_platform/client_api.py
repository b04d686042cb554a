"""Python API for tests: start and stop the stand-in (as a child process or
inside the test's own process) and drive it through its control commands.

    with PlatformStandin.start(tmp_path / "platform") as platform:
        dev = platform.wait_online(mac="A1B2C3D4E5F6")
        result = platform.send_set(dev["device_id"], [{"index": 1, "type": 1, "value": True}])
        assert result["answer"]["result"] == 0
"""

import json
import os
import subprocess
import time
from dataclasses import dataclass
from typing import List, Optional

from tools.common.control_port import ControlPortClient, ControlPortError
from tools.common.process import end_process, tools_env

from .standin import DEFAULT_PRODUCTS, DEFAULT_SCENES, STATE_FILE, Standin

PYTHON = "/usr/bin/python3"
PROGRAM = "tools.platform.platform_standin"


class StandinError(ControlPortError):
    pass


@dataclass
class Record:
    seq: int
    time: float
    direction: str
    topic: str
    payload: bytes
    qos: int

    @classmethod
    def from_json(cls, obj: dict) -> "Record":
        return cls(obj["seq"], obj["time"], obj["direction"], obj["topic"], bytes.fromhex(obj["payload"]), obj["qos"])


class _LocalTransport:
    """Same answers as over the control port, JSON round trip included."""

    def __init__(self, controller):
        self._controller = controller

    def answer(self, request: dict) -> dict:
        return json.loads(json.dumps(self._controller.handle(json.loads(json.dumps(request)))))


def _read_state(work_dir: str) -> Optional[dict]:
    try:
        with open(os.path.join(work_dir, STATE_FILE), "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


class PlatformStandin:
    def __init__(self, state: dict, transport, process: Optional[subprocess.Popen] = None,
                 standin: Optional[Standin] = None):
        self.state = state
        self._transport = transport
        self._process = process
        self._standin = standin

    # -- life cycle

    @classmethod
    def start(cls, work_dir, in_process: bool = False, products: str = DEFAULT_PRODUCTS,
              scenes: Optional[str] = DEFAULT_SCENES, mqtt_port: int = 0, mqtt_tls_port: int = 0,
              https_port: int = 0, control_port: int = 0, tz_minutes: int = 0,
              timeout: float = 30) -> "PlatformStandin":
        work_dir = os.path.abspath(str(work_dir))
        os.makedirs(work_dir, exist_ok=True)
        if in_process:
            standin = Standin(work_dir, products, scenes, mqtt_port, mqtt_tls_port, https_port, control_port,
                              tz_minutes)
            standin.start()
            return cls(standin.state(), _LocalTransport(standin.controller), standin=standin)
        try:
            os.unlink(os.path.join(work_dir, STATE_FILE))
        except OSError:
            pass
        args = [PYTHON, "-m", PROGRAM, "--work-dir", work_dir, "--products", products, "--scenes", scenes or "",
                "--mqtt-port", str(mqtt_port), "--mqtt-tls-port", str(mqtt_tls_port),
                "--https-port", str(https_port), "--control-port", str(control_port),
                "--tz-minutes", str(tz_minutes)]
        with open(os.path.join(work_dir, "standin.out"), "wb") as out:
            process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=tools_env())
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            state = _read_state(work_dir)
            if state is not None and state.get("pid") == process.pid:
                return cls(state, ControlPortClient(state["control_port"], error=StandinError), process=process)
            if process.poll() is not None:
                break
            time.sleep(0.05)
        end_process(process, 5)
        with open(os.path.join(work_dir, "standin.out"), "r", encoding="utf-8", errors="replace") as f:
            raise StandinError("the stand-in did not start: %s" % f.read()[-2000:])

    @classmethod
    def attach(cls, work_dir) -> "PlatformStandin":
        """Drives a stand-in that someone else started."""
        state = _read_state(os.path.abspath(str(work_dir)))
        if state is None:
            raise StandinError("no running stand-in in %s" % work_dir)
        return cls(state, ControlPortClient(state["control_port"], error=StandinError))

    def stop(self, timeout: float = 15) -> Optional[int]:
        """Stops what start() started; the exit code of a child process, else None."""
        if self._standin is not None:
            standin, self._standin = self._standin, None
            standin.stop()
            return None
        if self._process is not None:
            process, self._process = self._process, None
            return end_process(process, timeout)
        return None

    def __enter__(self) -> "PlatformStandin":
        return self

    def __exit__(self, *exc) -> None:
        self.stop()

    # -- where it listens

    @property
    def mqtt_port(self) -> int:
        return self.state["mqtt_port"]

    @property
    def mqtt_tls_port(self) -> int:
        return self.state["mqtt_tls_port"]

    @property
    def https_port(self) -> int:
        return self.state["https_port"]

    @property
    def api_base(self) -> str:
        return self.state["api_base"]

    @property
    def ca_file(self) -> str:
        return self.state["ca_file"]

    @property
    def broker_pid(self) -> int:
        return self.state["broker_pid"]

    # -- commands

    def call(self, cmd: str, **args) -> dict:
        answer = self._transport.answer(dict(args, cmd=cmd))
        if not answer.get("ok"):
            raise StandinError("%s: %s" % (cmd, answer.get("error")))
        return answer

    def devices(self) -> List[dict]:
        return self.call("devices")["devices"]

    def device(self, device_id: Optional[int] = None, mac: Optional[str] = None) -> dict:
        return self.call("device", device_id=device_id, mac=mac)["device"]

    def activate(self, product_id: str, mac: str, serial: Optional[str] = None,
                 gateway_id: Optional[int] = None) -> dict:
        return self.call("activate", product_id=product_id, mac=mac, serial=serial, gateway_id=gateway_id)["device"]

    def wait_activated(self, mac: str, product_id: Optional[str] = None, timeout: float = 10) -> dict:
        return self.call("wait_activated", mac=mac, product_id=product_id, timeout=timeout)["device"]

    def wait_online(self, device_id: Optional[int] = None, mac: Optional[str] = None, timeout: float = 10) -> dict:
        return self.call("wait_online", device_id=device_id, mac=mac, timeout=timeout)["device"]

    def wait_offline(self, device_id: Optional[int] = None, mac: Optional[str] = None, timeout: float = 10) -> dict:
        return self.call("wait_offline", device_id=device_id, mac=mac, timeout=timeout)["device"]

    def send_set(self, device_id: int, datapoints: Optional[list] = None, payload: Optional[bytes] = None,
                 name: Optional[str] = None, timeout: float = 5) -> dict:
        """{"msg_id", "answered", "answer": {"result", ...} or None}."""
        args = {"device_id": device_id, "timeout": timeout, "name": name}
        if payload is not None:
            args["payload"] = bytes(payload).hex()
        else:
            args["datapoints"] = datapoints or []
        return self.call("send_set", **args)

    def send_read(self, device_id: int, timeout: float = 5) -> dict:
        return self.call("send_read", device_id=device_id, timeout=timeout)

    def send_probe(self, device_id: int, timeout: float = 5) -> dict:
        return self.call("send_probe", device_id=device_id, timeout=timeout)

    def request_ticket(self, device_id: int, timeout: float = 5) -> dict:
        return self.call("request_ticket", device_id=device_id, timeout=timeout)

    def verify_ticket(self, device_id: int, ticket: int, value: Optional[int] = None, timeout: float = 5) -> dict:
        return self.call("verify_ticket", device_id=device_id, ticket=ticket, value=value, timeout=timeout)

    def send_time(self, time_fields: Optional[dict] = None) -> dict:
        return self.call("send_time", time=time_fields)

    def set_time(self, time_fields: Optional[dict]) -> dict:
        return self.call("set_time", time=time_fields)

    def kick_off(self, device_id: int) -> dict:
        return self.call("kick_off", device_id=device_id)

    def scene_update(self, entries: List[dict]) -> dict:
        return self.call("scene_update", entries=entries)

    def send_sys_event(self, event: int, data: bytes = b"") -> dict:
        return self.call("send_sys_event", event=event, data=bytes(data).hex())

    def send_activation_result(self, records: List[dict]) -> dict:
        return self.call("send_activation_result", records=records)

    def send_raw(self, topic: str, payload: bytes, qos: int = 1) -> None:
        self.call("send_raw", topic=topic, payload=bytes(payload).hex(), qos=qos)

    def received(self, topic: Optional[str] = None, prefix: Optional[str] = None, direction: str = "in",
                 since: int = 0) -> List[Record]:
        answer = self.call("received", topic=topic, prefix=prefix, direction=direction, since=since)
        return [Record.from_json(r) for r in answer["records"]]

    def wait_received(self, topic: Optional[str] = None, prefix: Optional[str] = None, since: int = 0,
                      timeout: float = 10) -> Record:
        return Record.from_json(self.call("wait_received", topic=topic, prefix=prefix, since=since,
                                          timeout=timeout)["record"])

    def last_seq(self) -> int:
        return self.call("last_seq")["last_seq"]

    def http_requests(self, path_prefix: Optional[str] = None, since: int = 0) -> List[dict]:
        return self.call("http_requests", path_prefix=path_prefix, since=since)["requests"]

    def http_fault(self, kind: str, path: str = "", method: Optional[str] = None, status: int = 500,
                   seconds: float = 35, count: Optional[int] = None) -> None:
        self.call("http_fault", kind=kind, path=path, method=method, status=status, seconds=seconds, count=count)

    def clear_faults(self) -> None:
        self.call("clear_faults")

    def activation_fault(self, mac: str, code: Optional[int], count: Optional[int] = None) -> None:
        self.call("activation_fault", mac=mac, code=code, count=count)

    def online_fault(self, device_id: int, code: Optional[int], count: Optional[int] = None) -> None:
        self.call("online_fault", device_id=device_id, code=code, count=count)

    def set_scenes(self, scenes: List[dict]) -> None:
        self.call("set_scenes", scenes=scenes)

    def add_product(self, product: dict) -> dict:
        return self.call("add_product", product=product)["product"]

    def add_certificate(self, cid: str, ckey: str) -> None:
        self.call("add_certificate", cid=cid, ckey=ckey)

    def errors(self) -> List[dict]:
        return self.call("errors")["errors"]
