"""The platform's devices: activation hands out a device id and key that are
kept in the work dir across restarts; online, offline, reports, log switches,
time requests and upgrade reports are accepted and remembered."""

import datetime
import hmac
import json
import os
import secrets
import threading
import time
from dataclasses import asdict, dataclass, field
from typing import Dict, List, Optional, Tuple

from . import protocol as p
from .catalog import Catalog

FIRST_DEVICE_ID = 100001

# Activation result codes of this platform (0 is success).
ACTIVATION_UNKNOWN_PRODUCT = 1
ACTIVATION_UNKNOWN_GATEWAY = 3
# Online result codes.
ONLINE_UNKNOWN_DEVICE = 1

Outgoing = Tuple[str, bytes]


@dataclass
class Device:
    device_id: int
    device_key: str
    product_id: str
    mac: str
    serial: Optional[str] = None
    gateway_id: Optional[int] = None
    software_version: int = 0
    second_version: int = 0
    name: str = ""
    activated_at: float = 0.0
    activations: int = 0
    # Run-time state, not persisted.
    online: bool = False
    kicked: bool = False
    online_count: int = 0
    log_switch: Optional[int] = None
    last_seen: float = 0.0
    datapoints: Dict[int, dict] = field(default_factory=dict)
    reports: int = 0
    upgrade_reports: List[dict] = field(default_factory=list)

    _PERSISTED = ("device_id", "device_key", "product_id", "mac", "serial", "gateway_id",
                  "software_version", "second_version", "name", "activated_at", "activations")

    def persisted(self) -> dict:
        return {k: getattr(self, k) for k in self._PERSISTED}

    def to_json(self) -> dict:
        doc = asdict(self)
        doc["datapoints"] = [self.datapoints[i] for i in sorted(self.datapoints)]
        return doc


class Fault:
    """A forced answer: a result code, or None for no answer at all."""

    def __init__(self, code: Optional[int], count: Optional[int]):
        self.code = code
        self.count = count

    def take(self) -> bool:
        if self.count is not None:
            if self.count <= 0:
                return False
            self.count -= 1
        return True


class DeviceRegistry:
    def __init__(self, path: str, catalog: Catalog, tz_minutes: int = 0):
        self.path = path
        self.catalog = catalog
        self.tz_minutes = tz_minutes
        self._cond = threading.Condition()
        self._devices: Dict[int, Device] = {}
        self._next_id = FIRST_DEVICE_ID
        self._activation_faults: Dict[str, Fault] = {}
        self._online_faults: Dict[int, Fault] = {}
        self._time_override: Optional[p.PlatformTime] = None
        self._load()

    # -- persistence

    def _load(self) -> None:
        if not os.path.exists(self.path):
            return
        with open(self.path, "r", encoding="utf-8") as f:
            doc = json.load(f)
        for obj in doc.get("devices", []):
            dev = Device(**{k: obj[k] for k in Device._PERSISTED if k in obj})
            self._devices[dev.device_id] = dev
        self._next_id = max([doc.get("next_id", FIRST_DEVICE_ID)] + [d + 1 for d in self._devices])

    def _save(self) -> None:
        doc = {"next_id": self._next_id,
               "devices": [self._devices[i].persisted() for i in sorted(self._devices)]}
        tmp = self.path + ".new"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(doc, f, indent=1, sort_keys=True)
        os.replace(tmp, self.path)

    # -- look-ups

    def _by_mac(self, product_id: Optional[str], mac: str) -> Optional[Device]:
        mac = mac.upper()
        for dev in self._devices.values():
            if dev.mac == mac and (product_id is None or dev.product_id == product_id):
                return dev
        return None

    def find(self, device_id: Optional[int] = None, mac: Optional[str] = None,
             product_id: Optional[str] = None) -> Optional[Device]:
        with self._cond:
            if device_id is not None:
                return self._devices.get(int(device_id))
            if mac is not None:
                return self._by_mac(product_id, mac)
            return None

    def template_types(self, device_id: Optional[int]) -> Optional[Dict[int, int]]:
        dev = self.find(device_id) if device_id is not None else None
        product = self.catalog.product(dev.product_id) if dev else None
        return product.types() if product else None

    def devices(self) -> List[dict]:
        with self._cond:
            return [self._devices[i].to_json() for i in sorted(self._devices)]

    def wait(self, predicate, timeout: float) -> Optional[dict]:
        """The first device (as JSON) for which predicate(device) holds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for dev in self._devices.values():
                    if predicate(dev):
                        return dev.to_json()
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    # -- faults and clock

    def set_activation_fault(self, mac: str, code: Optional[int], count: Optional[int] = None) -> None:
        with self._cond:
            self._activation_faults[mac.upper()] = Fault(code, count)

    def set_online_fault(self, device_id: int, code: Optional[int], count: Optional[int] = None) -> None:
        with self._cond:
            self._online_faults[int(device_id)] = Fault(code, count)

    def clear_faults(self) -> None:
        with self._cond:
            self._activation_faults.clear()
            self._online_faults.clear()

    def set_time(self, t: Optional[p.PlatformTime]) -> None:
        with self._cond:
            self._time_override = t

    def now(self) -> p.PlatformTime:
        with self._cond:
            if self._time_override is not None:
                return self._time_override
        tz = datetime.timezone(datetime.timedelta(minutes=self.tz_minutes))
        t = datetime.datetime.now(tz)
        return p.PlatformTime(t.year, t.month, t.day, t.isoweekday(), t.hour, t.minute, t.second,
                              self.tz_minutes)

    def mark_kicked(self, device_id: int) -> None:
        with self._cond:
            dev = self._devices.get(int(device_id))
            if dev:
                dev.online = False
                dev.kicked = True
                self._cond.notify_all()

    # -- upstream messages

    def handle(self, topic: str, ptype: int, body: bytes) -> List[Outgoing]:
        """Answers to one upstream message; raises ProtocolError on a bad body."""
        if ptype == p.TOPIC_ACTIVATE:
            return self._on_activation(body)
        device_id = p.device_id_from_topic(topic)
        if ptype == p.TOPIC_ONLINE:
            return self._on_online(device_id)
        if ptype == p.TOPIC_OFFLINE:
            self._touch(device_id, online=False)
        elif ptype == p.TOPIC_REPORT:
            self._on_report(device_id, body)
        elif ptype == p.TOPIC_LOG_SWITCH:
            switch = p.parse_log_switch(body)
            self._touch(device_id, log_switch=switch)
        elif ptype == p.TOPIC_SYS_EVENT:
            return self._on_sys_event(body)
        return []

    def _touch(self, device_id: Optional[int], **changes) -> Optional[Device]:
        with self._cond:
            dev = self._devices.get(device_id) if device_id is not None else None
            if dev is None:
                return None
            for key, value in changes.items():
                setattr(dev, key, value)
            dev.last_seen = time.time()
            self._cond.notify_all()
            return dev

    def _on_activation(self, body: bytes) -> List[Outgoing]:
        req = p.parse_activation_request(body)
        with self._cond:
            fault = self._activation_faults.get(req.mac_hex)
            if fault and fault.take():
                if fault.code is None:
                    return []
                record = p.ActivationRecord(req.mac, fault.code)
            else:
                record = self._activate(req)
        return [(p.topic_for(p.TOPIC_ACTIVATE_RESULT),
                 p.pack_envelope(p.TOPIC_ACTIVATE_RESULT, p.build_activation_result([record])))]

    def _activate(self, req: p.ActivationRequest) -> p.ActivationRecord:
        if self.catalog.product(req.product_id) is None:
            return p.ActivationRecord(req.mac, ACTIVATION_UNKNOWN_PRODUCT)
        if req.gateway_id is not None and req.gateway_id not in self._devices:
            return p.ActivationRecord(req.mac, ACTIVATION_UNKNOWN_GATEWAY)
        dev = self._by_mac(req.product_id, req.mac_hex)
        if dev is None:
            dev = Device(self._next_id, secrets.token_hex(16), req.product_id, req.mac_hex)
            self._next_id += 1
            self._devices[dev.device_id] = dev
        dev.serial = req.serial
        dev.gateway_id = req.gateway_id
        dev.software_version = req.software_version
        dev.second_version = req.second_version
        dev.activated_at = time.time()
        dev.activations += 1
        dev.last_seen = dev.activated_at
        self._save()
        self._cond.notify_all()
        return p.ActivationRecord(req.mac, 0, dev.device_id, dev.device_key)

    def activate(self, product_id: str, mac_hex: str, serial: Optional[str] = None,
                 gateway_id: Optional[int] = None) -> Tuple[int, dict]:
        """Activation without the device protocol, for tests that need an
        activated device before a device client exists: the result code and,
        on success, the device."""
        try:
            mac = bytes.fromhex(mac_hex)
        except ValueError:
            raise ValueError("mac must be hexadecimal text")
        req = p.ActivationRequest(product_id, mac, 0, 0, 0, serial, gateway_id)
        with self._cond:
            record = self._activate(req)
            dev = self._devices.get(record.device_id) if record.result == 0 else None
            return record.result, dev.to_json() if dev else None

    def _on_online(self, device_id: Optional[int]) -> List[Outgoing]:
        if device_id is None:
            return []
        with self._cond:
            fault = self._online_faults.get(device_id)
            dev = self._devices.get(device_id)
            if fault and fault.take():
                if fault.code is None:
                    return []
                result = fault.code
            else:
                result = 0 if dev else ONLINE_UNKNOWN_DEVICE
            if dev and result == 0:
                dev.online = True
                dev.online_count += 1
                dev.last_seen = time.time()
                self._cond.notify_all()
        return [(p.topic_for(p.TOPIC_ONLINE_RESULT, device_id),
                 p.pack_envelope(p.TOPIC_ONLINE_RESULT, p.build_online_result(result)))]

    def _on_report(self, device_id: Optional[int], body: bytes) -> None:
        block = p.decode_block(body, self.template_types(device_id))
        with self._cond:
            dev = self._devices.get(device_id) if device_id is not None else None
            if dev is None:
                return
            for dp in block.datapoints:
                dev.datapoints[dp.index] = dp.to_json()
            dev.reports += 1
            dev.last_seen = time.time()
            self._cond.notify_all()

    def _on_sys_event(self, body: bytes) -> List[Outgoing]:
        event, data = p.parse_sys_event(body)
        if event == p.EVENT_TIME_REQUEST:
            answer = p.build_sys_event(p.EVENT_TIME, p.build_time_data(self.now()))
            return [(p.topic_for(p.TOPIC_SYS_EVENT), p.pack_envelope(p.TOPIC_SYS_EVENT, answer))]
        if event == p.EVENT_UPGRADE_REPORT:
            report = p.parse_upgrade_report(data)
            with self._cond:
                dev = self._devices.get(report.device_id)
                if dev:
                    dev.upgrade_reports.append(report.to_json())
                    dev.software_version = report.new_version
                    self._save()
                    self._cond.notify_all()
        return []

    # -- HTTP side

    def check_device_key(self, product_id: str, mac: str, key: str) -> Optional[Device]:
        with self._cond:
            dev = self._by_mac(product_id, mac)
            if dev is None or not hmac.compare_digest(dev.device_key.encode(), key.encode()):
                return None
            return dev

    def rename(self, device_id: int, name: str) -> None:
        with self._cond:
            dev = self._devices.get(device_id)
            if dev:
                dev.name = name
                self._save()
