"""The whole stand-in: broker, device protocol, HTTPS API and control port,
started and stopped together, with a state file that tells the ports."""

import json
import logging
import os
import threading
from typing import Optional

from tools.common.certificates import TestCertificates
from tools.common.control_port import ControlPortServer
from tools.platform.products import PRODUCTS_FILE

from .broker import Broker
from .catalog import Catalog
from .control import Controller
from .device_registry import DeviceRegistry
from .http_api import HttpApi
from .mqtt_link import PlatformLink
from .recorder import Recorder

DEFAULT_PRODUCTS = PRODUCTS_FILE
DEFAULT_SCENES = os.path.join(os.path.dirname(PRODUCTS_FILE), "scenes.json")
STATE_FILE = "platform_state.json"

log = logging.getLogger("zarni_platform")


class Standin:
    def __init__(self, work_dir: str, products_file: str = DEFAULT_PRODUCTS, scenes_file: Optional[str] = DEFAULT_SCENES,
                 mqtt_port: int = 0, mqtt_tls_port: int = 0, https_port: int = 0, control_port: int = 0,
                 tz_minutes: int = 0):
        self.work_dir = os.path.abspath(work_dir)
        self.products_file = products_file
        self.scenes_file = scenes_file
        self._ports = {"mqtt": mqtt_port, "mqtt_tls": mqtt_tls_port, "https": https_port, "control": control_port}
        self.tz_minutes = tz_minutes
        self.state_file = os.path.join(self.work_dir, STATE_FILE)
        self.stop_requested = threading.Event()
        self.catalog: Optional[Catalog] = None
        self.recorder: Optional[Recorder] = None
        self.registry: Optional[DeviceRegistry] = None
        self.certificates = TestCertificates(os.path.join(self.work_dir, "tls"))
        self.broker: Optional[Broker] = None
        self.link: Optional[PlatformLink] = None
        self.http: Optional[HttpApi] = None
        self.control: Optional[ControlPortServer] = None
        self.controller: Optional[Controller] = None

    def start(self) -> None:
        os.makedirs(self.work_dir, exist_ok=True)
        try:
            os.unlink(self.state_file)
        except OSError:
            pass
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self) -> None:
        self.catalog = Catalog.load(self.products_file)
        scenes = []
        if self.scenes_file:
            with open(self.scenes_file, "r", encoding="utf-8") as f:
                scenes = json.load(f)
        self.recorder = Recorder(os.path.join(self.work_dir, "received.jsonl"))
        self.registry = DeviceRegistry(os.path.join(self.work_dir, "devices.json"), self.catalog, self.tz_minutes)
        self.broker = Broker(self.work_dir, self.certificates, self._ports["mqtt"], self._ports["mqtt_tls"])
        # Devices may log in only once the platform hears their topics and
        # serves its API: a device that knows the ports (a restart on the same
        # ones) and got in earlier would send its online request to nobody and
        # wait for an answer that never comes.
        self.broker.start({})
        self.link = PlatformLink(self.broker.plain_port, self.broker.platform_password, self.recorder, self.registry)
        self.link.start()
        self.http = HttpApi(self.catalog, self.registry, self.recorder, self.certificates.cert_file,
                            self.certificates.key_file, self._ports["https"], scenes)
        self.http.start()
        self.controller = Controller(self)
        self.control = ControlPortServer(self.controller.handle, self._ports["control"])
        self.control.start()
        self.reload_credentials()
        self._write_state()

    def state(self) -> dict:
        return {
            "pid": os.getpid(),
            "host": "127.0.0.1",
            "mqtt_port": self.broker.plain_port,
            "mqtt_tls_port": self.broker.tls_port,
            "https_port": self.http.port,
            "api_base": "https://localhost:%d" % self.http.port,
            "control_port": self.control.port,
            "ca_file": self.certificates.ca_file,
            "broker_pid": self.broker.pid,
            "work_dir": self.work_dir,
        }

    def _write_state(self) -> None:
        tmp = self.state_file + ".new"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.state(), f, indent=1, sort_keys=True)
        os.replace(tmp, self.state_file)

    def reload_credentials(self) -> None:
        self.broker.update_credentials(self.catalog.mqtt_credentials())

    def stop(self) -> None:
        """Stops every part that started, newest first; safe to call twice."""
        try:
            os.unlink(self.state_file)
        except OSError:
            pass
        for part in ("control", "http", "link", "broker"):
            obj = getattr(self, part)
            if obj is not None:
                setattr(self, part, None)
                try:
                    obj.stop()
                except Exception:
                    log.exception("stopping the %s failed", part)
        if self.recorder is not None:
            self.recorder.close()
