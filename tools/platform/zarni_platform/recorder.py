"""Everything the platform receives (and sends), with exact bytes and time,
kept in memory for assertions and appended to a JSON-lines file for people."""

import base64
import json
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Dict, List, Optional


@dataclass
class MqttRecord:
    seq: int
    time: float
    direction: str  # "in": received from a device, "out": sent by the platform
    topic: str
    payload: bytes
    qos: int
    retain: bool

    def to_json(self) -> dict:
        return {"kind": "mqtt", "seq": self.seq, "time": self.time, "direction": self.direction,
                "topic": self.topic, "payload": self.payload.hex(), "qos": self.qos, "retain": self.retain}


@dataclass
class HttpRecord:
    seq: int
    time: float
    method: str
    path: str
    query: str
    headers: Dict[str, str]
    body: bytes
    status: int = 0
    answer: bytes = b""
    notes: List[str] = field(default_factory=list)

    def to_json(self) -> dict:
        return {"kind": "http", "seq": self.seq, "time": self.time, "method": self.method,
                "path": self.path, "query": self.query, "headers": self.headers,
                "body": self.body.decode("utf-8", errors="replace"),
                "body_b64": base64.b64encode(self.body).decode("ascii"),
                "status": self.status, "answer": self.answer.decode("utf-8", errors="replace"),
                "notes": list(self.notes)}


class Recorder:
    def __init__(self, log_path: Optional[str] = None):
        self._cond = threading.Condition()
        self._seq = 0
        self._mqtt: List[MqttRecord] = []
        self._http: List[HttpRecord] = []
        self._log = open(log_path, "a", encoding="utf-8") if log_path else None

    def close(self) -> None:
        with self._cond:
            if self._log:
                self._log.close()
                self._log = None

    def _next_seq(self) -> int:
        self._seq += 1
        return self._seq

    def _write(self, obj: dict) -> None:
        if self._log:
            self._log.write(json.dumps(obj, sort_keys=True) + "\n")
            self._log.flush()

    def record_mqtt(self, direction: str, topic: str, payload: bytes, qos: int = 0, retain: bool = False) -> MqttRecord:
        with self._cond:
            rec = MqttRecord(self._next_seq(), time.time(), direction, topic, bytes(payload), qos, retain)
            self._mqtt.append(rec)
            self._write(rec.to_json())
            self._cond.notify_all()
        return rec

    def begin_http(self, method: str, path: str, query: str, headers: Dict[str, str], body: bytes) -> HttpRecord:
        with self._cond:
            rec = HttpRecord(self._next_seq(), time.time(), method, path, query, dict(headers), bytes(body))
            self._http.append(rec)
            self._cond.notify_all()
        return rec

    def finish_http(self, rec: HttpRecord, status: int, answer: bytes) -> None:
        with self._cond:
            rec.status = status
            rec.answer = bytes(answer)
            self._write(rec.to_json())
            self._cond.notify_all()

    def mqtt(self, direction: Optional[str] = "in", topic: Optional[str] = None, prefix: Optional[str] = None,
             since: int = 0) -> List[MqttRecord]:
        with self._cond:
            return [r for r in self._mqtt if r.seq > since
                    and (direction is None or r.direction == direction)
                    and (topic is None or r.topic == topic)
                    and (prefix is None or r.topic.startswith(prefix))]

    def http(self, path_prefix: Optional[str] = None, since: int = 0) -> List[HttpRecord]:
        with self._cond:
            return [r for r in self._http if r.seq > since
                    and (path_prefix is None or r.path.startswith(path_prefix))]

    def last_seq(self) -> int:
        with self._cond:
            return self._seq

    def wait_mqtt(self, predicate: Callable[[MqttRecord], bool], timeout: float, since: int = 0) -> Optional[MqttRecord]:
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for rec in self._mqtt:
                    if rec.seq > since and predicate(rec):
                        return rec
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def clear(self) -> None:
        with self._cond:
            self._mqtt.clear()
            self._http.clear()
