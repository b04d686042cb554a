"""The platform's own connection to its broker: it receives every upstream
topic, records it, lets the registry answer, and carries the platform's
requests (sets, reads, probes, tickets, verifications) with their answers."""

import logging
import os
import secrets
import threading
from typing import Dict, List, Optional, Tuple

import paho.mqtt.client as mqtt
from paho.mqtt.subscribeoptions import SubscribeOptions

from tools.common import net

from . import protocol as p
from .catalog import PLATFORM_USER
from .device_registry import DeviceRegistry
from .recorder import Recorder

log = logging.getLogger("zarni_platform.mqtt")

# The platform also publishes on "$e", so it must not hear itself there.
UPSTREAM_TOPICS = ["$1", "$3/+", "$5/+", "$6/+", "$8/+", "$a/result", "$e", "$i", "$j/+", "$k/+",
                   "$m/+", "$x/+", "$s/+", "$v/+", "#"]
ANSWER_TYPES = {p.TOPIC_SET_RESULT, p.TOPIC_READ_RESULT, p.TOPIC_TICKET_RESULT, p.TOPIC_VERIFY_RESULT,
                p.TOPIC_PROBE_RESULT}


class LinkError(RuntimeError):
    pass


class _Pending:
    def __init__(self, device_id: int):
        self.device_id = device_id
        self.event = threading.Event()
        self.answer: Optional[dict] = None


class PlatformLink:
    def __init__(self, port: int, password: str, recorder: Recorder, registry: DeviceRegistry):
        self.port = port
        self.recorder = recorder
        self.registry = registry
        self._lock = threading.Lock()
        self._pending: Dict[Tuple[int, int], _Pending] = {}
        self._msg_id = 0
        self._errors: List[dict] = []
        self._subscribed = threading.Event()
        self._client = mqtt.Client("zarni-platform-%d-%s" % (os.getpid(), secrets.token_hex(3)),
                                   protocol=mqtt.MQTTv5)
        self._client.username_pw_set(PLATFORM_USER, password)
        self._client.on_connect = self._on_connect
        self._client.on_subscribe = self._on_subscribe
        self._client.on_message = self._on_message
        self._client.reconnect_delay_set(0.2, 2)

    def start(self, timeout: float = 10) -> None:
        self._client.connect(net.LOOPBACK, self.port, keepalive=30)
        self._client.loop_start()
        if not self._subscribed.wait(timeout):
            self.stop()
            raise LinkError("the platform could not subscribe on its broker")

    def stop(self) -> None:
        self._client.disconnect()
        self._client.loop_stop()

    def _on_connect(self, client, userdata, flags, reason, properties=None):
        if reason != 0:
            log.error("platform login refused by its broker: %s", reason)
            return
        self._subscribed.clear()
        client.subscribe([(t, SubscribeOptions(qos=1, noLocal=True)) for t in UPSTREAM_TOPICS])

    def _on_subscribe(self, client, userdata, mid, reasons, properties=None):
        self._subscribed.set()

    def errors(self) -> List[dict]:
        with self._lock:
            return list(self._errors)

    def _error(self, seq: int, topic: str, text: str) -> None:
        log.warning("bad message %d on %s: %s", seq, topic, text)
        with self._lock:
            self._errors.append({"seq": seq, "topic": topic, "error": text})

    # -- receiving

    def _on_message(self, client, userdata, msg):
        rec = self.recorder.record_mqtt("in", msg.topic, msg.payload, msg.qos, bool(msg.retain))
        log.debug("received %d bytes on %s (record %d)", len(msg.payload), msg.topic, rec.seq)
        ttype = p.topic_type(msg.topic)
        if ttype == p.TOPIC_UNKNOWN:
            return
        try:
            etype, body = p.unpack_envelope(msg.payload)
            if etype != ttype:
                self._error(rec.seq, msg.topic, "envelope type %d on a topic of type %d" % (etype, ttype))
            if ttype in ANSWER_TYPES:
                self._on_answer(msg.topic, ttype, body)
            else:
                for topic, payload in self.registry.handle(msg.topic, ttype, body):
                    self.publish(topic, payload)
        except p.ProtocolError as exc:
            self._error(rec.seq, msg.topic, str(exc))

    def _on_answer(self, topic: str, ttype: int, body: bytes) -> None:
        topic_device = p.device_id_from_topic(topic)
        if ttype == p.TOPIC_SET_RESULT:
            msg_id, result = p.parse_msg_id_result(body)
            answer = {"result": result}
        elif ttype in (p.TOPIC_READ_RESULT, p.TOPIC_PROBE_RESULT):
            res = p.parse_read_result(body)
            msg_id = res.msg_id
            answer = {"result": res.result, "flag": res.flag, "entries": res.entries.hex()}
        elif ttype == p.TOPIC_TICKET_RESULT:
            msg_id, result, ticket = p.parse_ticket_result(body)
            answer = {"result": result, "ticket": ticket}
        else:
            res = p.parse_verify_result(body)
            msg_id = res.msg_id
            answer = {"result": res.result, "device_id": res.device_id, "value": res.value, "ticket": res.ticket}
        answer.update({"msg_id": msg_id, "topic": topic, "body": body.hex()})
        with self._lock:
            pending = self._pending.get((ttype, msg_id))
        if pending is None:
            log.info("answer on %s to message %d that nobody waits for", topic, msg_id)
            return
        if ttype in (p.TOPIC_READ_RESULT, p.TOPIC_PROBE_RESULT):
            try:
                types = self.registry.template_types(pending.device_id)
                answer["datapoints"] = [dp.to_json() for dp in p.decode_entries(bytes.fromhex(answer["entries"]), types)]
            except p.ProtocolError as exc:
                answer["decode_error"] = str(exc)
        answer["topic_device_id"] = topic_device
        pending.answer = answer
        pending.event.set()

    # -- sending

    def publish(self, topic: str, payload: bytes, qos: int = 1) -> None:
        self.recorder.record_mqtt("out", topic, payload, qos)
        info = self._client.publish(topic, payload, qos=qos)
        if info.rc != mqtt.MQTT_ERR_SUCCESS:
            raise LinkError("publish on %s failed: %s" % (topic, mqtt.error_string(info.rc)))

    def next_msg_id(self) -> int:
        with self._lock:
            self._msg_id = self._msg_id % 0xFFFF + 1
            return self._msg_id

    def request(self, device_id: int, topic: str, ptype: int, body: bytes, answer_type: int, msg_id: int,
                timeout: float) -> Optional[dict]:
        """Sends one request and waits for its answer; None when none came in time."""
        pending = _Pending(device_id)
        key = (answer_type, msg_id)
        with self._lock:
            self._pending[key] = pending
        try:
            self.publish(topic, p.pack_envelope(ptype, body))
            if not pending.event.wait(timeout):
                return None
            return pending.answer
        finally:
            with self._lock:
                self._pending.pop(key, None)
